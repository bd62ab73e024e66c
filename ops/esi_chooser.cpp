// The ESI catalogue, its device choice for slaves without an identity, and its image chooser.
#include "esi_chooser.h"

#include <cstdio>

// Lists each entry as its index plus one (entry 0 shows as 1), then its file, its identity as
// product code and revision in eight hex digits each, and its label, tab-separated.
std::string esi_entry_lines(const esi_catalogue& catalogue, const std::vector<size_t>& entries) {
    std::string lines;
    for (const size_t i : entries) {
        const esi_catalogue_entry& e = catalogue.entries[i];
        char identity[32];
        std::snprintf(identity, sizeof identity, "0x%08X:0x%08X", e.device.product_code,
                      e.device.revision);
        lines += std::to_string(i + 1) + "\t" + e.file + "\t" + identity + "\t" +
                 esi_catalogue_label(e) + "\n";
    }
    return lines;
}

std::shared_ptr<esi_source> esi_source_load(const std::vector<std::string>& paths,
                                            const std::string& device, esi_source_error& error) {
    // A catalogue that fails to load is a file error: device stays false and the loader's message
    // is passed on.
    esi_catalogue_result loaded = esi_catalogue_load(paths);
    if (!loaded.catalogue) {
        error = {false, loaded.error};
        return nullptr;
    }
    auto source = std::make_shared<esi_source>();
    source->catalogue = std::move(*loaded.catalogue);
    std::optional<size_t> fallback;
    if (!device.empty()) {
        const std::optional<esi_selector> selector = esi_selector_parse(device);
        // A device text that does not parse as a selector counts as choosing no device, so every
        // entry is listed.
        const std::vector<size_t> chosen =
            selector ? esi_catalogue_select(source->catalogue, *selector) : std::vector<size_t>{};
        // Exactly one device must match: none lists the whole catalogue, several list only the
        // ones chosen.
        if (chosen.size() != 1) {
            std::vector<size_t> all(source->catalogue.entries.size());
            for (size_t i = 0; i < all.size(); ++i)
                all[i] = i;
            error.device = true;
            error.message = "--device " + device +
                            (chosen.empty() ? " names no device of the ESI files:\n" +
                                                  esi_entry_lines(source->catalogue, all)
                                            : " names " + std::to_string(chosen.size()) +
                                                  " devices; choose one by its number or "
                                                  "PRODUCT:REVISION:\n" +
                                                  esi_entry_lines(source->catalogue, chosen));
            return nullptr;
        }
        // The single match becomes the matcher's fallback, used for headers without an identity;
        // with no device given it stays empty.
        fallback = chosen.front();
    }
    source->matcher = std::make_unique<esi_image_matcher>(source->catalogue, fallback);
    return source;
}

slave_image_chooser esi_source_chooser(std::shared_ptr<esi_source> source) {
    // The lambda holds its own copy of the shared pointer, so the catalogue and matcher live as
    // long as the chooser does.
    return [source](const sii_image& header) {
        const esi_match match = source->matcher->for_header(header);
        slave_image_choice choice;
        choice.image = match.image;
        choice.message = match.message;
        // File and device label are filled only when an image was chosen from a catalogue entry;
        // otherwise only the message is passed on.
        if (match.image && match.entry) {
            choice.esi_file = match.entry->file;
            choice.esi_device = esi_catalogue_label(*match.entry);
        }
        return choice;
    };
}
