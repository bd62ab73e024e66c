// Identity matching for `program --esi` and `verify --esi`: the image of the catalogue device
// whose vendor ID, product code and revision are those of a slave's present SII header.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "esi_catalogue.h"
#include "esi_to_sii.h"
#include "sii_image.h"

struct esi_match {
    const sii_image* image = nullptr;  // null: no image for this header (`message` says why)
    const esi_catalogue_entry* entry = nullptr;
    std::string message;
};

class esi_image_matcher {
  public:
    // `fallback`: the entry for headers without an identity (blank or corrupt); none: refused.
    esi_image_matcher(const esi_catalogue& catalogue, std::optional<size_t> fallback);

    // Each device's image is built once, when a header first asks for it.
    esi_match for_header(const sii_image& header);

  private:
    const sii_build_result& built(size_t entry);
    esi_match use(size_t entry);

    const esi_catalogue& catalogue_;
    std::optional<size_t> fallback_;
    std::map<size_t, sii_build_result> built_;
};
