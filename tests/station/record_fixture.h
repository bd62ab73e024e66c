// A production record as a station would make it, for the record store's tests.
#pragma once

#include <string>

#include "record_store.h"

namespace test_support {

inline production_record station_record(const std::string& id, uint32_t product_code = 0x44A01) {
    production_record r;
    r.id = id;
    r.time = "2026-12-17T19:53:38Z";
    r.station = "bench-1";
    r.adapter = "sim";
    r.position = 1;
    r.vendor_id = 0xE1F;
    r.product_code = product_code;
    r.revision = 3;
    r.image_source = "/images/qdio44.bin";
    r.image_sha256 = std::string(64, 'a');
    r.version = "0.1.0";
    return r;
}

}  // namespace test_support
