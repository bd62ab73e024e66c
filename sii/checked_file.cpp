// Checked reading of whole files and checks of output paths, in portable C++.
#include "checked_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// This is the deleter for the unique_ptr below, so every opened file is closed when its handle
// leaves scope, including on early returns.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Symbolic links followed before a chain counts as a loop (the kernel's own bound is 40).
constexpr int SYMBOLIC_LINKS_MAX = 40;
// Probe names tried before a folder counts as one that takes no new files.
constexpr int PROBE_ATTEMPTS_MAX = 16;

// Only an ASCII capital in the first position is lowered, so a system message reads naturally
// after a colon inside a longer sentence.
std::string lower_first(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The folder a path's file lies in: "." for a bare name.
fs::path folder_of(const std::string& path) {
    // A bare name such as "out.txt" has an empty parent and maps to "."; "logs/out.txt" maps to
    // "logs".
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// Common errno values get short fixed wording, and any other value falls back to the system text
// with its first letter lowered.
std::string file_error_reason(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "no such file";
        case EISDIR:
            return "is a directory";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOTDIR:
            return "a part of the path is not a folder";
        default:
            return lower_first(std::strerror(error_number));
    }
}

bool checked_read_file(const std::string& path, size_t limit, std::string& content,
                       bool& truncated, std::string& error) {
    content.clear();
    truncated = false;
    std::error_code status_error;
    // Errors land in status_error, so a missing path simply fails the directory test, and fopen
    // then reports the actual reason.
    const fs::file_status status = fs::status(path, status_error);
    if (fs::is_directory(status)) {
        error = "cannot read " + path + ": " + file_error_reason(EISDIR);
        return false;
    }
    // errno is cleared first so that a failed fopen that sets no errno reports ENOENT rather than
    // a stale value.
    errno = 0;
    const file_handle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot read " + path + ": " + file_error_reason(errno != 0 ? errno : ENOENT);
        return false;
    }
    // One byte past the limit is enough to know the file is too long, without reading all of a
    // huge file or a device that never ends.
    content.resize(limit + 1);
    // At most limit + 1 bytes are read: with limit 100 and a 150-byte file, got is 101, truncated
    // is true and content is cut to 100 bytes.
    const size_t got = std::fread(content.data(), 1, content.size(), file.get());
    if (std::ferror(file.get())) {
        // errno is saved before clear() and the string building that follows could change it.
        const int saved = errno;
        content.clear();
        error = "cannot read " + path + ": " + file_error_reason(saved != 0 ? saved : EIO);
        return false;
    }
    truncated = got > limit;
    content.resize(got > limit ? limit : got);
    return true;
}

bool checked_output_folder(const std::string& folder, std::string& error) {
    // An empty folder name stands for the current folder, both in the checks and in the messages.
    const std::string shown = folder.empty() ? std::string(".") : folder;
    std::error_code status_error;
    const fs::file_status status = fs::status(shown, status_error);
    if (!fs::exists(status)) {
        error = "cannot write into " + shown + ": no such folder";
        return false;
    }
    if (!fs::is_directory(status)) {
        error = "cannot write into " + shown + ": not a folder";
        return false;
    }
    std::random_device random;
    int reason = EEXIST;
    // Each probe gets eight random hex digits; only a name collision (EEXIST) leads to another
    // try, up to 16, and any other failure stops at once.
    for (int attempt = 0; attempt < PROBE_ATTEMPTS_MAX; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, ".quorvel-probe-%08x", static_cast<unsigned>(random()));
        const std::string probe = (fs::path(shown) / name).string();
        errno = 0;
        // "x": created here or not at all, so no existing file is touched.
        std::FILE* file = std::fopen(probe.c_str(), "wx");
        if (file != nullptr) {
            std::fclose(file);
            std::remove(probe.c_str());
            return true;
        }
        // A failure that leaves errno unset is reported as permission denied.
        reason = errno != 0 ? errno : EACCES;
        if (reason != EEXIST)
            break;
    }
    error = "cannot write into " + shown + ": " + file_error_reason(reason);
    return false;
}

bool checked_output_path(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "cannot write an empty file name";
        return false;
    }
    // Links are resolved first so that the folder checked is the one the target file really lies
    // in, not the folder holding the link.
    const std::string target = resolve_symbolic_links(path);
    std::error_code status_error;
    if (fs::is_directory(fs::status(target, status_error))) {
        error = "cannot write " + path + ": " + file_error_reason(EISDIR);
        return false;
    }
    std::string folder_error;
    if (!checked_output_folder(folder_of(target).string(), folder_error)) {
        const fs::path folder = folder_of(target);
        const bool missing = !fs::exists(fs::status(folder, status_error));
        // Only the reason after the folder error's last ": " is kept, so the message reads "cannot
        // write a/b.txt: permission denied in a".
        error = "cannot write " + path + ": " +
                (missing ? "the folder " + folder.string() + " does not exist"
                         : folder_error.substr(folder_error.rfind(": ") + 2) + " in " +
                               folder.string());
        return false;
    }
    return true;
}

std::string resolve_symbolic_links(const std::string& path) {
    fs::path current(path);
    std::error_code link_error;
    // At most 40 links are followed, and a relative target is resolved against the link's own
    // folder; a read error or a longer chain returns the path given.
    for (int followed = 0; followed < SYMBOLIC_LINKS_MAX; ++followed) {
        // A path that does not exist, or is not a link, ends the walk there.
        if (!fs::is_symlink(fs::symlink_status(current, link_error)))
            return current.string();
        const fs::path target = fs::read_symlink(current, link_error);
        if (link_error)
            return path;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return path;
}
