// Image files: raw binary (.bin) and Intel HEX (.hex), read with every check an image file gets,
// written through a temporary file and a rename so that a failure leaves the target as it was.
#pragma once

#include <optional>
#include <string>

#include "intel_hex.h"
#include "sii_image.h"
#include "sii_load_error.h"

enum class sii_file_format { bin, hex };

// Intel HEX when the path ends in ".hex" (any case), else binary.
sii_file_format sii_format_for_path(const std::string& path);
// Only ".bin" and ".hex" (any case); nothing for any other extension.
std::optional<sii_file_format> sii_format_from_extension(const std::string& path);
// "bin" or "hex" (as `--format` takes them); nothing for any other text.
std::optional<sii_file_format> sii_format_from_name(const std::string& name);

struct sii_load_result {
    sii_image image;  // empty unless the status is ok
    sii_load_status status;
    // Intel HEX: the bytes below the highest data byte that no record gave (0xFF in the image).
    std::vector<intel_hex_gap> hex_gaps;
};

// Reads an image: refused when the file cannot be opened or read, is empty, holds more than
// 32 KiB of image, is not a whole number of words, or (Intel HEX) is not well formed. The
// message names the file.
sii_load_result sii_load_file(const std::string& path, sii_file_format format);
// By extension (sii_format_for_path).
sii_load_result sii_load_file(const std::string& path);

// The same checks on image bytes already in memory (a binary file's content).
sii_load_status sii_check_image_bytes(const std::vector<uint8_t>& bytes);

// Writes the image in the format: first to a temporary file beside the target, flushed to disk,
// then renamed over it (an existing target keeps its permissions). A symbolic link is written
// through: the file it names is replaced and the link kept. Messages name `path` as given. false with a message when
// anything fails; the target is then unchanged and no temporary file is left.
bool sii_save_file(const std::string& path, const sii_image& image, sii_file_format format,
                   std::string& error);
// By extension (sii_format_for_path).
bool sii_save_file(const std::string& path, const sii_image& image, std::string& error);
