// Identity matching: a valid header's identity looked up in the catalogue, images built on demand.
#include "esi_image_matcher.h"

#include <cstdio>

#include "sii_checksum.h"

namespace {

// "0x", eight digits and the terminating zero fill exactly the 11 bytes; for example, 4096 gives
// "0x00001000".
std::string hex32(uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Names an entry as "FILE device N", where N is its place from 1 within that file.
std::string where(const esi_catalogue_entry& entry) {
    return entry.file + " device " + std::to_string(entry.index);
}

}  // namespace

// Only a reference to the catalogue is kept, and matches point into its entries, so the catalogue
// must outlive the matcher and must not change while it is in use.
esi_image_matcher::esi_image_matcher(const esi_catalogue& catalogue, std::optional<size_t> fallback)
    : catalogue_(catalogue), fallback_(fallback) {}

// Builds an entry's image on its first request and caches it by entry index. Failed builds are
// cached too, so they are not retried. The returned reference stays valid because std::map
// elements do not move when others are added.
const sii_build_result& esi_image_matcher::built(size_t entry) {
    auto found = built_.find(entry);
    if (found == built_.end()) {
        const esi_catalogue_entry& e = catalogue_.entries[entry];
        found = built_.emplace(entry, sii_build_from_esi(e.vendor_id, e.device)).first;
    }
    return found->second;
}

// The entry pointer is set even when the build failed, so the message can name the device. The
// image pointer points into the cache and lives as long as the matcher.
esi_match esi_image_matcher::use(size_t entry) {
    esi_match match;
    match.entry = &catalogue_.entries[entry];
    const sii_build_result& result = built(entry);
    if (result.fault != sii_build_fault::none) {
        match.message =
            where(*match.entry) + " cannot be converted: " + esi_error_text(result.error);
        return match;
    }
    match.image = &result.image;
    return match;
}

esi_match esi_image_matcher::for_header(const sii_image& header) {
    // A blank or corrupt header (its checksum wrong) carries no identity to trust.
    const std::optional<sii_checksum_verdict> checksum = sii_header_checksum(header);
    const std::optional<sii_header> fields = sii_read_header(header);
    // Any one of these counts as having no identity: no checksum verdict, a wrong checksum, or
    // header fields that cannot be read.
    if (!checksum || !checksum->ok || !fields) {
        if (fallback_)
            return use(*fallback_);
        esi_match match;
        match.message =
            "the slave's SII header is blank or its checksum is wrong, so it has no "
            "identity to match; --device names the ESI device to use";
        return match;
    }
    const std::vector<size_t> found =
        esi_catalogue_find(catalogue_, fields->vendor_id, fields->product_code, fields->revision);
    if (found.empty()) {
        esi_match match;
        match.message = "no device of the ESI files has vendor ID " + hex32(fields->vendor_id) +
                        ", product code " + hex32(fields->product_code) + " and revision " +
                        hex32(fields->revision);
        return match;
    }
    // The same identity in several files (a copy, an older edition) is fine while they make the
    // same image; different images leave the choice to the user.
    esi_match first = use(found.front());
    // Every further candidate is built and compared byte for byte with the first. If the first
    // failed to convert, the loop does not run and that conversion message is returned. A later
    // candidate that fails to convert also counts as a different image.
    for (size_t k = 1; k < found.size() && first.image; ++k) {
        const esi_match other = use(found[k]);
        if (!other.image || other.image->bytes != first.image->bytes) {
            esi_match ambiguous;
            ambiguous.message = "the slave's identity matches " + where(*first.entry) + " and " +
                                where(catalogue_.entries[found[k]]) +
                                ", which make different images; give only one of them";
            return ambiguous;
        }
    }
    return first;
}
