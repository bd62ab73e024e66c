// The SII builder: the SII EEPROM image of one ESI device, header, categories and fill.
#pragma once

#include <cstdint>
#include <vector>

#include "esi_device.h"
#include "esi_reader.h"
#include "sii_image.h"

enum class sii_build_fault {
    none,
    unconvertible,  // the ESI describes something an SII image cannot hold (a 256th string, ...)
    too_large,      // the image does not fit in the EEPROM's ByteSize
};

struct sii_build_result {
    sii_build_fault fault = sii_build_fault::none;
    esi_error error;  // set with a fault: the element at fault and why
    sii_image image;  // without a fault: ByteSize bytes; else empty
};

sii_build_result sii_build_from_esi(uint32_t vendor_id, const esi_device& device);
