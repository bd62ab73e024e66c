// The production record's JSON form (station --json, one object per line).
#include "record_json.h"

// Produces the same keys, values and null handling as record_to_json in record_format.cpp. A
// change to the record's fields must be made in both for the two JSON forms to stay identical.
nlohmann::json production_record_json(const production_record& r) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = r.id;
    j["time"] = r.time;
    j["station"] = r.station;
    j["adapter"] = r.adapter;
    j["position"] = r.position;
    j["vendor_id"] = r.vendor_id;
    j["product_code"] = r.product_code;
    j["revision"] = r.revision;
    j["serial_before"] = r.serial_before ? nlohmann::json(*r.serial_before) : nlohmann::json();
    j["serial"] = r.serial;
    j["image_source"] = r.image_source;
    j["image_sha256"] = r.image_sha256;
    j["esi_device"] = r.esi_device ? nlohmann::json(*r.esi_device) : nlohmann::json();
    j["outcome"] = r.outcome;
    j["words_written"] = r.words_written;
    j["write_ms"] = r.write_ms;
    j["read_ms"] = r.read_ms;
    j["backup"] = r.backup ? nlohmann::json(*r.backup) : nlohmann::json();
    j["version"] = r.version;
    return j;
}
