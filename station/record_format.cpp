// The production record as JSON and as CSV rows, both in the field order of production_record.
#include "record_format.h"

#include <cstdio>

namespace {

// A field is quoted only when it holds a comma, a double quote, a CR or an LF. Inside the quotes
// each double quote is doubled, so `say "hi", ok` becomes `"say ""hi"", ok"`. Plain fields pass
// through unchanged.
std::string csv_field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Times in milliseconds as JSON prints them, without a float's trailing noise.
std::string number_text(double value) {
    // %.3f keeps three decimals. Trailing zeros are trimmed, then a bare point is removed: 12.500
    // gives 12.5, and 40.000 gives 40. The point stops the zero trimming, so integer digits such
    // as those of 100.000 survive as 100.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// Reads a required field. Both an absent name and a value nlohmann cannot convert to T end in
// false with a message naming the field. The library's exception is caught here, so callers only
// see the bool.
template <typename T>
bool read_field(const nlohmann::json& object, const char* name, T& value, std::string& error) {
    const auto it = object.find(name);
    if (it == object.end()) {
        error = std::string("the record has no field \"") + name + "\"";
        return false;
    }
    try {
        value = it->template get<T>();
    } catch (const nlohmann::json::exception&) {
        error = std::string("the record's field \"") + name + "\" has the wrong type";
        return false;
    }
    return true;
}

// An absent key and an explicit null both leave the optional empty and count as success. Any other
// value must convert to T, or the whole read fails.
template <typename T>
bool read_optional(const nlohmann::json& object, const char* name, std::optional<T>& value,
                   std::string& error) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        value.reset();
        return true;
    }
    T inner{};
    if (!read_field(object, name, inner, error))
        return false;
    value = inner;
    return true;
}

}  // namespace

// This order is the CSV column order, and the field list in record_csv_line must follow it. The
// static vector is built once, on the first call.
const std::vector<std::string>& record_field_names() {
    static const std::vector<std::string> names = {
        "id",           "time",         "station",    "adapter",       "position",
        "vendor_id",    "product_code", "revision",   "serial_before", "serial",
        "image_source", "image_sha256", "esi_device", "outcome",       "words_written",
        "write_ms",     "read_ms",      "backup",     "version"};
    return names;
}

// Unset optional fields become JSON null, so every key is always present. record_from_json maps
// null back to an empty optional through read_optional.
nlohmann::json record_to_json(const production_record& r) {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = r.id;
    o["time"] = r.time;
    o["station"] = r.station;
    o["adapter"] = r.adapter;
    o["position"] = r.position;
    o["vendor_id"] = r.vendor_id;
    o["product_code"] = r.product_code;
    o["revision"] = r.revision;
    o["serial_before"] = r.serial_before ? nlohmann::json(*r.serial_before) : nlohmann::json();
    o["serial"] = r.serial;
    o["image_source"] = r.image_source;
    o["image_sha256"] = r.image_sha256;
    o["esi_device"] = r.esi_device ? nlohmann::json(*r.esi_device) : nlohmann::json();
    o["outcome"] = r.outcome;
    o["words_written"] = r.words_written;
    o["write_ms"] = r.write_ms;
    o["read_ms"] = r.read_ms;
    o["backup"] = r.backup ? nlohmann::json(*r.backup) : nlohmann::json();
    o["version"] = r.version;
    return o;
}

// The && chain stops at the first field that fails, so `error` names only that field. Fields read
// before it are already stored in `r`, and later ones keep their old values.
bool record_from_json(const nlohmann::json& o, production_record& r, std::string& error) {
    if (!o.is_object()) {
        error = "a record is not a JSON object";
        return false;
    }
    return read_field(o, "id", r.id, error) && read_field(o, "time", r.time, error) &&
           read_field(o, "station", r.station, error) &&
           read_field(o, "adapter", r.adapter, error) &&
           read_field(o, "position", r.position, error) &&
           read_field(o, "vendor_id", r.vendor_id, error) &&
           read_field(o, "product_code", r.product_code, error) &&
           read_field(o, "revision", r.revision, error) &&
           read_optional(o, "serial_before", r.serial_before, error) &&
           read_field(o, "serial", r.serial, error) &&
           read_field(o, "image_source", r.image_source, error) &&
           read_field(o, "image_sha256", r.image_sha256, error) &&
           read_optional(o, "esi_device", r.esi_device, error) &&
           read_field(o, "outcome", r.outcome, error) &&
           read_field(o, "words_written", r.words_written, error) &&
           read_field(o, "write_ms", r.write_ms, error) &&
           read_field(o, "read_ms", r.read_ms, error) &&
           read_optional(o, "backup", r.backup, error) &&
           read_field(o, "version", r.version, error);
}

// Joins record_field_names() with commas and no quoting, and ends the line with CRLF like every
// data line.
std::string records_csv_header() {
    std::string line;
    for (const std::string& name : record_field_names())
        line += (line.empty() ? "" : ",") + name;
    return line + "\r\n";
}

// Integers go through std::to_string and the two times through number_text. Unset optionals become
// empty strings. Every value then passes through csv_field, in the same order as
// record_field_names().
std::string record_csv_line(const production_record& r) {
    const std::vector<std::string> fields = {
        r.id,
        r.time,
        r.station,
        r.adapter,
        std::to_string(r.position),
        std::to_string(r.vendor_id),
        std::to_string(r.product_code),
        std::to_string(r.revision),
        r.serial_before ? std::to_string(*r.serial_before) : std::string(),
        std::to_string(r.serial),
        r.image_source,
        r.image_sha256,
        r.esi_device.value_or(""),
        r.outcome,
        std::to_string(r.words_written),
        number_text(r.write_ms),
        number_text(r.read_ms),
        r.backup.value_or(""),
        r.version};
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i == 0 ? "" : ",") + csv_field(fields[i]);
    return line + "\r\n";
}
