// Fuzz target: the Intel HEX reader. Any text is read with the 32 KiB image limit: a refusal
// leaves no bytes, names a line no further than the text has, and carries a message; an accepted
// text gives 1 to 32768 bytes that, written again, read back the same.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "intel_hex.h"
#include "sii_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bytes{0x5A};
    const sii_load_status status = intel_hex_parse(text, SII_IMAGE_BYTES_MAX, bytes);
    if (!status.ok()) {
        FUZZ_CHECK(bytes.empty());
        FUZZ_CHECK(!status.message.empty());
        size_t lines = 1;
        for (const char c : text)
            lines += c == '\n';
        FUZZ_CHECK(status.line <= lines);
        return 0;
    }
    FUZZ_CHECK(!bytes.empty() && bytes.size() <= SII_IMAGE_BYTES_MAX);
    std::vector<uint8_t> again;
    const sii_load_status reread =
        intel_hex_parse(intel_hex_format(bytes), SII_IMAGE_BYTES_MAX, again);
    FUZZ_CHECK(reread.ok());
    FUZZ_CHECK(again == bytes);
    return 0;
}
