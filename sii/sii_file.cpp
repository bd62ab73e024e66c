// Reading and writing image files (.bin and Intel HEX).
#include "sii_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "checked_file.h"
#include "intel_hex.h"
#include "platform_file.h"

namespace {

std::string lower_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last '/' belongs to a directory name, so "dir.x/file" has no extension;
    // only '/' is taken as a separator. The result keeps the dot, so "IMAGE.HEX" yields ".hex".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

struct file_closer {
    // Deleter for the unique_ptr below, so the file is closed on every return path of read_file.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads at most `limit` bytes (reading stops there, so a huge file costs no more); `truncated`
// tells whether more followed.
sii_load_status read_file(const std::string& path, size_t limit, std::vector<uint8_t>& out,
                          bool& truncated) {
    out.clear();
    truncated = false;
    std::error_code ec;
    // A directory opens for reading on some systems and fails at the first read: say what it is.
    if (std::filesystem::is_directory(path, ec))
        return {sii_load_error::cannot_open, 0, "cannot open " + path + ": is a directory"};
    // Cleared so that the reason reported after a failed fopen reflects this call and not an
    // earlier failure.
    errno = 0;
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {sii_load_error::cannot_open, 0,
                "cannot open " + path + ": " + file_error_reason(errno)};
    // One byte past the limit is enough to know the file is too long.
    out.resize(limit + 1);
    // A short count alone does not mean failure, since end of file also stops fread; only ferror
    // separates a read error from a file shorter than the buffer.
    const size_t filled = std::fread(out.data(), 1, out.size(), file.get());
    if (filled < out.size() && std::ferror(file.get())) {
        // errno is kept before any further call can overwrite it.
        const int saved = errno;
        out.clear();
        return {sii_load_error::read_failed, 0,
                "cannot read " + path + ": " + std::strerror(saved)};
    }
    // With a limit of 32768, a 32769-byte file fills all limit + 1 slots, so truncated is true and
    // out is cut back to 32768 bytes.
    truncated = filled > limit;
    out.resize(std::min(filled, limit));
    return {};
}

sii_load_status named(const std::string& path, sii_load_status status) {
    // An ok status passes through unchanged; only failures get the path prefixed.
    if (!status.ok())
        status.message = path + ": " + status.message;
    return status;
}

}  // namespace

sii_file_format sii_format_for_path(const std::string& path) {
    // Every other extension, and no extension at all, is taken as binary.
    return lower_extension(path) == ".hex" ? sii_file_format::hex : sii_file_format::bin;
}

std::optional<sii_file_format> sii_format_from_extension(const std::string& path) {
    const std::string extension = lower_extension(path);
    if (extension == ".bin")
        return sii_file_format::bin;
    if (extension == ".hex")
        return sii_file_format::hex;
    return std::nullopt;
}

std::optional<sii_file_format> sii_format_from_name(const std::string& name) {
    if (name == "bin")
        return sii_file_format::bin;
    if (name == "hex")
        return sii_file_format::hex;
    return std::nullopt;
}

sii_load_status sii_check_image_bytes(const std::vector<uint8_t>& bytes) {
    // The checks run in this order and the first failure wins: a 40000-byte odd-length image is
    // reported as too large, not as odd.
    if (bytes.empty())
        return {sii_load_error::empty, 0, "empty image"};
    if (bytes.size() > SII_IMAGE_BYTES_MAX)
        return {sii_load_error::too_large, 0,
                "image of " + std::to_string(bytes.size()) + " bytes, over the limit of " +
                    std::to_string(SII_IMAGE_BYTES_MAX) + " bytes"};
    if (bytes.size() % 2 != 0)
        return {sii_load_error::odd_length, 0,
                "odd length of " + std::to_string(bytes.size()) +
                    " bytes: an image is a whole number of 16-bit words"};
    return {};
}

sii_load_result sii_load_file(const std::string& path, sii_file_format format) {
    sii_load_result result;
    std::vector<uint8_t> content;
    bool truncated = false;
    // For HEX the read limit applies to the text, which is longer than the image it encodes; the
    // image itself is capped by the limit passed to intel_hex_parse and by sii_check_image_bytes.
    const size_t limit =
        format == sii_file_format::hex ? INTEL_HEX_TEXT_BYTES_MAX : SII_IMAGE_BYTES_MAX;
    result.status = read_file(path, limit, content, truncated);
    if (!result.status.ok())
        return result;
    // The file ran past the read limit, so it is refused before any parsing.
    if (truncated) {
        result.status = named(
            path, {sii_load_error::too_large, 0,
                   "file longer than " + std::to_string(limit) + " bytes, over the limit of " +
                       std::to_string(SII_IMAGE_BYTES_MAX) + " image bytes"});
        return result;
    }
    std::vector<uint8_t> bytes;
    if (format == sii_file_format::hex) {
        // Refused here with the message "empty file"; an empty binary file instead fails in
        // sii_check_image_bytes as an "empty image".
        if (content.empty()) {
            result.status = named(path, {sii_load_error::empty, 0, "empty file"});
            return result;
        }
        // The bytes are viewed as text in place, so content must stay alive while the parser reads
        // text.
        const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
        result.status =
            named(path, intel_hex_parse(text, SII_IMAGE_BYTES_MAX, bytes, result.hex_gaps));
        if (!result.status.ok())
            return result;
    } else {
        bytes = std::move(content);
    }
    // Both formats end here, so HEX data that parses to an odd byte count is refused just like a
    // binary file.
    result.status = named(path, sii_check_image_bytes(bytes));
    // The image is filled only on success, which keeps it empty whenever the status is a failure.
    if (result.status.ok())
        result.image.bytes = std::move(bytes);
    return result;
}

sii_load_result sii_load_file(const std::string& path) {
    return sii_load_file(path, sii_format_for_path(path));
}

bool sii_save_file(const std::string& given_path, const sii_image& image, sii_file_format format,
                   std::string& error) {
    // A link stays a link: the file it names is the one rewritten (beside itself, as always).
    const std::string path = resolve_symbolic_links(given_path);
    // Declared outside the branch because data points into it and must stay valid until the write
    // below.
    std::string hex_text;
    const uint8_t* data = image.bytes.data();
    size_t size = image.bytes.size();
    if (format == sii_file_format::hex) {
        // For HEX, data and size are switched from the image bytes to the formatted text.
        hex_text = intel_hex_format(image.bytes);
        data = reinterpret_cast<const uint8_t*>(hex_text.data());
        size = hex_text.size();
    }
    std::string failure;
    if (!platform_replace_file(path, {data, size}, failure)) {
        // The user's path and the system's reason, not the temporary file's name.
        const size_t reason = failure.rfind(": ");
        // The path as the caller gave it, not the resolved one.
        error = "cannot write " + given_path + ": " +
                (reason == std::string::npos ? failure : failure.substr(reason + 2));
        return false;
    }
    return true;
}

bool sii_save_file(const std::string& path, const sii_image& image, std::string& error) {
    // The format comes from the extension of the path as given, before any link is resolved.
    return sii_save_file(path, image, sii_format_for_path(path), error);
}
