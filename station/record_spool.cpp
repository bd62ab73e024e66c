// The spool of finished records: JSON Lines, one file per station process, so that no two
// processes ever write one file.
#include "record_spool.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform_file.h"
#include "record_format.h"

namespace {

// Spool files are named pending-records-<token>.jsonl. With adopt, pending() recognises the files
// other processes left by this prefix and suffix.
constexpr const char* SPOOL_PREFIX = "pending-records-";
constexpr const char* SPOOL_SUFFIX = ".jsonl";

// Two std::random_device draws, written in hex one after the other, form the token that sets this
// process's file name apart from the others.
std::string random_token() {
    std::random_device random;
    std::ostringstream text;
    text << std::hex << random() << random();
    return text.str();
}

bool read_file(const std::filesystem::path& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return true;
}

}  // namespace

// The path is fixed once, here: <folder>/spool/pending-records-<token>.jsonl. With an empty
// folder, path_ stays empty and enabled() is false.
record_spool::record_spool(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty())
        path_ = (std::filesystem::path(folder_) / "spool" /
                 (SPOOL_PREFIX + random_token() + SPOOL_SUFFIX))
                    .string();
}

// Appends by reading the whole current file, adding one JSON line per record, and replacing the
// file with the result. The error code of create_directories is ignored, so
// platform_replace_file's result alone decides success.
bool record_spool::add(const std::vector<production_record>& records, std::string& error) {
    if (!enabled()) {
        error = "no spool folder (no home folder)";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    std::string content;
    // A file that cannot be read leaves `content` empty, so the new records start a fresh file.
    read_file(path_, content);  // missing: a new file
    for (const production_record& r : records)
        content += record_to_json(r).dump() + "\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
    return platform_replace_file(path_, {bytes, content.size()}, error);
}

// Always returns true, even with nothing to read. A file that cannot be opened is left out of
// `files`, so a later done() with that list does not remove it.
bool record_spool::pending(bool adopt, std::vector<production_record>& records,
                           std::vector<std::string>& files, std::string& skipped) {
    records.clear();
    files.clear();
    skipped.clear();
    if (!enabled())
        return true;
    const std::filesystem::path own(path_);
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    // With adopt, every matching file in the spool folder is read, this process's own included.
    // Without adopt, only the own file is read, if it exists.
    if (adopt) {
        for (const auto& entry : std::filesystem::directory_iterator(own.parent_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(SPOOL_PREFIX, 0) == 0 && entry.path().extension() == SPOOL_SUFFIX)
                candidates.push_back(entry.path());
        }
    } else if (std::filesystem::exists(own, ec)) {
        candidates.push_back(own);
    }
    for (const auto& file : candidates) {
        std::string content;
        if (!read_file(file, content))
            continue;
        files.push_back(file.string());
        std::istringstream lines(content);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            if (line.empty())
                continue;
            production_record r;
            std::string error;
            // Parsing with exceptions off yields a discarded value for a malformed line, such as
            // one cut short by a crash. `number` also counts empty lines, so the reported line
            // number matches the file.
            const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            if (object.is_discarded() || !record_from_json(object, r, error)) {
                skipped += (skipped.empty() ? "" : ", ") + file.string() + " line " +
                           std::to_string(number);
                continue;
            }
            records.push_back(std::move(r));
        }
    }
    return true;
}

// Removal errors are swallowed through the error code. A file that cannot be removed stays in the
// spool folder.
void record_spool::done(const std::vector<std::string>& files) {
    std::error_code ec;
    for (const std::string& file : files)
        std::filesystem::remove(file, ec);
}
