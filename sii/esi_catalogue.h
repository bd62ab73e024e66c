// ESI catalogues: the devices of several ESI files (every `*.xml` of a folder), chosen by a
// selector (`--device`) or found by the identity in a slave's SII header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "esi_device.h"
#include "esi_reader.h"

struct esi_catalogue_entry {
    std::string file;  // the ESI file the device comes from
    size_t index = 0;  // its place among the file's devices, from 1
    uint32_t vendor_id = 0;
    esi_device device;
};

struct esi_catalogue {
    std::vector<esi_catalogue_entry> entries;  // files in the order given, folders sorted by name
    std::vector<std::string> files;            // every file read
};

struct esi_catalogue_result {
    std::optional<esi_catalogue> catalogue;
    std::string error;  // else: the file at fault and why
};

// Reads ESI files and folders (every `*.xml` directly inside, any case of the extension). A file
// that cannot be read or is not ESI fails the whole catalogue: a catalogue that silently lacks a
// file would leave its slaves unmatched for no visible reason.
esi_catalogue_result esi_catalogue_load(const std::vector<std::string>& paths);

// A catalogue of one ESI file already read.
esi_catalogue esi_catalogue_of(const std::string& file_name, esi_file file);

// `--device`: a number from 1 (as `--list` counts), a product code and revision
// ("0x10B0:0x00010004", each decimal, 0x or #x hex), or a `Type` name.
struct esi_selector {
    enum class kind { index, identity, type } by = kind::index;
    size_t index = 0;
    uint32_t product_code = 0;
    uint32_t revision = 0;
    std::string type;
    std::string text;  // as the user wrote it
};
std::optional<esi_selector> esi_selector_parse(std::string_view text);

// The catalogue entries the selector names (indices into `entries`).
std::vector<size_t> esi_catalogue_select(const esi_catalogue& catalogue,
                                         const esi_selector& selector);

// The entries with this vendor ID, product code and revision.
std::vector<size_t> esi_catalogue_find(const esi_catalogue& catalogue, uint32_t vendor_id,
                                       uint32_t product_code, uint32_t revision);

// "TYPE (NAME)", or the type alone where the name is the same: how reports name a device.
std::string esi_catalogue_label(const esi_catalogue_entry& entry);
