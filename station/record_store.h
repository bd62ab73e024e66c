// The production record: one record per unit attempt at the end of the line, and the store that
// keeps the records and gives out serial numbers (SQLite on one PC, a server for a line).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One slave of one unit, as recorded. The field names are the record's JSON keys and, in this
// order, its CSV columns.
struct production_record {
    std::string id;       // made by the station before the first write; unique across a line
    std::string time;     // UTC, ISO 8601 ("2026-12-17T19:53:38Z")
    std::string station;  // --station, default the host name
    std::string adapter;
    int position = 0;
    uint32_t vendor_id = 0;
    uint32_t product_code = 0;
    uint32_t revision = 0;
    std::optional<uint32_t> serial_before;  // the serial words as found; null when not read
    uint32_t serial = 0;                    // the serial the unit holds after the write
    std::string image_source;               // the image file, or the ESI file
    std::string image_sha256;               // of the image written (serial words included)
    std::optional<std::string> esi_device;  // the ESI device, when the image came from one
    std::string outcome;  // the device commands' outcome names, plus "started"
    uint32_t words_written = 0;
    double write_ms = 0;
    double read_ms = 0;
    std::optional<std::string> backup;
    std::string version;  // the program's release
};

// Which records `quorvel records` lists; unset fields do not filter.
struct record_filter {
    std::optional<uint32_t> serial;
    std::optional<std::string> since;  // ISO 8601 date or time, UTC: records at or after it
    std::optional<std::string> station;
    std::optional<std::string> outcome;
};

// What a unit's slave asks of the store when it starts.
struct serial_request {
    // Set (--serial-from): the store gives the serial. Unset: the image's serial is kept.
    std::optional<uint32_t> serial_from;
    // The serial the slave's EEPROM holds now (with a valid header): when the store gave it to
    // this vendor ID and product code before, the unit is coming back and keeps it.
    std::optional<uint32_t> present_serial;
};

class record_store {
  public:
    virtual ~record_store() = default;

    // Opens or reaches the store, making or migrating its schema. false with `error` (a sentence
    // without any password) when it cannot be used.
    virtual bool check(std::string& error) = 0;

    // Whether the store answers now, reaching it anew when it was lost (a server that went away
    // and came back). The station asks before it touches a unit. A file always answers here: its
    // own failures show on its writes.
    virtual bool reachable(std::string& error) {
        (void)error;
        return true;
    }

    // One transaction for the whole unit: for each record (in order, one per slave) its serial is
    // settled (the request's rules; the record's `serial` holds the image's serial on entry and
    // the serial to write on return) and the record is stored with outcome "started". Nothing is
    // stored and no serial taken when it fails.
    virtual bool begin_unit(std::vector<production_record>& records,
                            const std::vector<serial_request>& serials, std::string& error) = 0;

    // Replaces the started records (by id) with their finished form. A store that cannot be
    // reached keeps them to be written later (and says so in `error`); false only when a record
    // would be lost.
    virtual bool finish_unit(const std::vector<production_record>& records, std::string& error) = 0;

    // Records refused before any write: stored as they stand, taking no serial.
    virtual bool record_refused(const std::vector<production_record>& records,
                                std::string& error) = 0;

    // The records that pass the filter, oldest first.
    virtual bool list(const record_filter& filter, std::vector<production_record>& records,
                      std::string& error) = 0;
};

// The store a --record value (or QUORVEL_RECORD) names: a file path (SQLite) or a
// "postgresql://" URI / libpq "key=value" string. An empty `location` names the default:
// QUORVEL_RECORD when set, else the per-user file (record_store_default_path). nullptr with
// `error` when it names nothing usable. Opening does not yet touch the store: check() does.
std::unique_ptr<record_store> record_store_open(const std::string& location, std::string& error);

// The store an empty --record names: QUORVEL_RECORD when set and not empty, else
// record_store_default_path(); empty when neither can be found (no home folder).
std::string record_store_default_location();

// The per-user SQLite file: $XDG_DATA_HOME/quorvel/production.sqlite, else
// ~/.local/share/quorvel/production.sqlite; %LOCALAPPDATA%\Quorvel\production.sqlite on Windows.
// Empty when the environment names no such folder.
std::string record_store_default_path();

// true when `location` names a server (a postgresql:// or postgres:// URI, or a libpq key=value
// string), false for a file.
bool record_location_is_server(const std::string& location);

// How a store is named in messages: a file path as it stands, a server's connection string
// without its password (and without anything else that does not parse).
std::string record_store_display_name(const std::string& location);
