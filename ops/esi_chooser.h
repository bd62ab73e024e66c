// The ESI catalogue that chooses each slave's image by the identity in its present header: what
// `program --esi`, `verify --esi` and the workbench share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "esi_catalogue.h"
#include "esi_image_matcher.h"
#include "operations.h"

struct esi_source {
    esi_catalogue catalogue;
    std::unique_ptr<esi_image_matcher> matcher;
};

// Why a catalogue could not be made: a file (exit 2) or the device choice (exit 64).
struct esi_source_error {
    bool device = false;  // the device names no device, or several
    std::string message;
};

// Reads the catalogue of `paths` and resolves `device` (for slaves whose header has no
// identity; empty: none). nullptr with `error` otherwise.
std::shared_ptr<esi_source> esi_source_load(const std::vector<std::string>& paths,
                                            const std::string& device, esi_source_error& error);

// The chooser the operations call with each slave's header; it keeps the source alive.
slave_image_chooser esi_source_chooser(std::shared_ptr<esi_source> source);

// The devices a selector chose, one a line ("N  FILE  product:revision  TYPE"), for messages.
std::string esi_entry_lines(const esi_catalogue& catalogue, const std::vector<size_t>& entries);
