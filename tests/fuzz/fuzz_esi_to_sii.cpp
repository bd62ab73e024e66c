// Fuzz target: the ESI reader and the SII builder. Any bytes are read as an ESI file; when they
// are one, every device is built: a built image is exactly ByteSize bytes, its Size word says so,
// its header checksum matches words 0-6, and its category list ends with the end marker inside
// the image, each category within it, the vendor categories last; an image from `Eeprom/Data` is
// that content filled with 0xFF; a refusal names why and leaves no image.
#include <algorithm>
#include <string_view>
#include <vector>

#include "esi_reader.h"
#include "esi_to_sii.h"
#include "fuzz_support.h"
#include "sii_checksum.h"

namespace {

uint16_t word(const sii_image& image, uint32_t address) {
    const auto value = image.word(address);
    FUZZ_CHECK(value);
    return *value;
}

// `Eeprom/Data`: the image is the content as given, then 0xFF up to ByteSize or the next word.
void check_data_image(const esi_eeprom& eeprom, const sii_image& image) {
    const std::vector<uint8_t>& data = *eeprom.data;
    FUZZ_CHECK(!data.empty() && image.byte_count() % 2 == 0);
    FUZZ_CHECK(image.byte_count() ==
               std::max<size_t>(eeprom.byte_size, data.size() + data.size() % 2));
    FUZZ_CHECK(std::equal(data.begin(), data.end(), image.bytes.begin()));
    FUZZ_CHECK(std::all_of(image.bytes.begin() + static_cast<ptrdiff_t>(data.size()),
                           image.bytes.end(), [](uint8_t b) { return b == 0xFF; }));
}

void check_image(const esi_device& device, const sii_image& image) {
    FUZZ_CHECK(device.eeprom);
    if (device.eeprom->data)
        return check_data_image(*device.eeprom, image);
    FUZZ_CHECK(image.byte_count() == device.eeprom->byte_size);
    FUZZ_CHECK(sii_eeprom_bytes(word(image, SII_WORD_SIZE)) == image.byte_count());
    const auto checksum = sii_header_checksum(image);
    FUZZ_CHECK(checksum && checksum->ok && checksum->stored_word == checksum->stored);
    // The vendor categories are the last before the end marker, in their order.
    std::vector<uint16_t> types;
    uint32_t address = SII_WORD_FIRST_CATEGORY;
    for (;;) {
        const uint16_t type = word(image, address);
        if (type == 0xFFFF)
            break;
        types.push_back(type);
        address += 2 + word(image, address + 1);
        FUZZ_CHECK(image.has_word(address));
    }
    const std::vector<esi_category>& vendor = device.eeprom->categories;
    FUZZ_CHECK(types.size() >= vendor.size());
    for (size_t k = 0; k < vendor.size(); ++k)
        FUZZ_CHECK(types[types.size() - vendor.size() + k] == vendor[k].type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const esi_read_result read =
        esi_read_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read.file) {
        FUZZ_CHECK(!read.error.message.empty());
        return 0;
    }
    FUZZ_CHECK(!read.file->devices.empty());
    for (const esi_device& device : read.file->devices) {
        const sii_build_result built = sii_build_from_esi(read.file->vendor_id, device);
        if (built.fault == sii_build_fault::none) {
            check_image(device, built.image);
        } else {
            FUZZ_CHECK(built.image.bytes.empty());
            FUZZ_CHECK(!built.error.message.empty());
        }
    }
    return 0;
}
