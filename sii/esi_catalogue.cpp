// ESI catalogues: files and folders read into one list of devices, selectors and identity lookup.
#include "esi_catalogue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "esi_number.h"

namespace {

// The extension is compared without regard to case, so "a.XML" and "b.Xml" both count as ESI
// files. A name without a dot has an empty extension and is not taken.
bool is_xml_name(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".xml";
}

// Takes the file by value and moves each device out of it. Each entry gets the file's vendor ID
// and its place from 1 within this file, so a file's second device has index 2 whatever came
// before it. The file name is listed once, however many devices it adds.
void add_file(esi_catalogue& catalogue, const std::string& file_name, esi_file file) {
    for (size_t i = 0; i < file.devices.size(); ++i)
        catalogue.entries.push_back({file_name, i + 1, file.vendor_id, std::move(file.devices[i])});
    catalogue.files.push_back(file_name);
}

// A number as a user writes it on the command line: decimal, 0x or #x hex.
std::optional<uint32_t> parse_u32(std::string_view text) {
    // Rewrites a leading 0x or 0X as #x, because esi_parse_number knows only the #x form. The text
    // "0x" alone stays as it is and fails. The range starts at 0, so "-1" gives no value.
    std::string esi_form(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        esi_form = "#x" + std::string(text.substr(2));
    const auto value = esi_parse_number(esi_form, 0, UINT32_MAX);
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

}  // namespace

esi_catalogue esi_catalogue_of(const std::string& file_name, esi_file file) {
    esi_catalogue catalogue;
    add_file(catalogue, file_name, std::move(file));
    return catalogue;
}

// Paths are read in the order given. The first failure anywhere ends the load with no catalogue,
// and only the error is kept. A path given twice is read twice, so its devices appear twice.
esi_catalogue_result esi_catalogue_load(const std::vector<std::string>& paths) {
    esi_catalogue_result result;
    esi_catalogue catalogue;
    for (const std::string& path : paths) {
        std::error_code error;
        std::vector<std::string> files;
        // A path that does not exist or cannot be examined is not treated as a folder here. It
        // goes the file way, and esi_read_file then names the reason.
        if (std::filesystem::is_directory(path, error)) {
            // Stepped with error codes: the range-for form throws when a step fails.
            for (std::filesystem::directory_iterator item(path, error), end; !error && item != end;
                 item.increment(error)) {
                std::error_code kind_error;
                // An item whose kind cannot be determined is skipped rather than failing the
                // folder. Only regular files count, so subfolders and the files inside them are
                // never read.
                if (item->is_regular_file(kind_error) && is_xml_name(item->path()))
                    files.push_back(item->path().string());
            }
            if (error) {
                result.error = "cannot read the folder " + path + ": " + error.message();
                return result;
            }
            if (files.empty()) {
                result.error = "no ESI files (*.xml) in the folder " + path;
                return result;
            }
            // Sorting the full path strings gives a folder's files a fixed order, and with it the
            // numbers that an index selector counts.
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(path);
        }
        for (const std::string& file_name : files) {
            esi_read_result read = esi_read_file(file_name);
            if (!read.file) {
                result.error = file_name + ": " + esi_error_text(read.error);
                return result;
            }
            add_file(catalogue, file_name, std::move(*read.file));
        }
    }
    result.catalogue = std::move(catalogue);
    return result;
}

// The text is kept in the selector for messages. Text of digits only is an index from 1. "0" or a
// number beyond INT32_MAX gives no selector at all; it does not fall back to a type name.
std::optional<esi_selector> esi_selector_parse(std::string_view text) {
    esi_selector selector;
    selector.text = std::string(text);
    if (text.empty())
        return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto index = esi_parse_number(text, 1, INT32_MAX);
        if (!index)
            return std::nullopt;
        selector.by = esi_selector::kind::index;
        selector.index = static_cast<size_t>(*index);
        return selector;
    }
    // The colon form becomes an identity only when both halves parse. For example, "EL:1" or a
    // half beyond 32 bits falls through to a type name, so any text that is neither an index nor
    // an identity is taken as a Type.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const auto product = parse_u32(text.substr(0, colon));
        const auto revision = parse_u32(text.substr(colon + 1));
        if (product && revision) {
            selector.by = esi_selector::kind::identity;
            selector.product_code = *product;
            selector.revision = *revision;
            return selector;
        }
    }
    selector.by = esi_selector::kind::type;
    selector.type = std::string(text);
    return selector;
}

std::vector<size_t> esi_catalogue_select(const esi_catalogue& catalogue,
                                         const esi_selector& selector) {
    std::vector<size_t> chosen;
    for (size_t i = 0; i < catalogue.entries.size(); ++i) {
        const esi_device& device = catalogue.entries[i].device;
        // The index counts from 1 across the whole catalogue, not within one file. An identity
        // compares product code and revision but not the vendor. A type must equal the Type text
        // exactly.
        const bool match = selector.by == esi_selector::kind::index ? selector.index == i + 1
                           : selector.by == esi_selector::kind::identity
                               ? device.product_code == selector.product_code &&
                                     device.revision == selector.revision
                               : device.type == selector.type;
        if (match)
            chosen.push_back(i);
    }
    return chosen;
}

// Unlike esi_catalogue_select, this compares the vendor ID too. The result keeps catalogue order
// and may hold several entries when the same identity appears more than once.
std::vector<size_t> esi_catalogue_find(const esi_catalogue& catalogue, uint32_t vendor_id,
                                       uint32_t product_code, uint32_t revision) {
    std::vector<size_t> found;
    for (size_t i = 0; i < catalogue.entries.size(); ++i) {
        const esi_catalogue_entry& entry = catalogue.entries[i];
        if (entry.vendor_id == vendor_id && entry.device.product_code == product_code &&
            entry.device.revision == revision)
            found.push_back(i);
    }
    return found;
}

// For example, type "T1" with name "Input" gives "T1 (Input)", while an empty name or the name
// "T1" gives just "T1".
std::string esi_catalogue_label(const esi_catalogue_entry& entry) {
    const esi_device& device = entry.device;
    return device.name.empty() || device.name == device.type
               ? device.type
               : device.type + " (" + device.name + ")";
}
