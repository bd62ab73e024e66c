// The end-of-line station: waits for a unit, programs it (serial number, differential write,
// verify, the slave controller's own check), records it, shows the verdict, waits for its
// removal, and so on until SIGINT (or after one unit with --once).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "device_link.h"
#include "operations.h"
#include "record_store.h"

class ecat_time_source;

struct station_options {
    std::string adapter;  // recorded with every unit
    int slaves = 1;       // a unit is this many slaves answering
    // The image: a file (`image`, `image_path`, `hex_gaps`) or, with `choose`, one per slave
    // from the ESI files (`esi_sources` names them for the record).
    sii_image image;
    std::string image_path;
    std::vector<intel_hex_gap> hex_gaps;
    slave_image_chooser choose;
    std::optional<uint32_t> serial_from;        // --serial-from
    std::string station;                        // --station
    std::optional<std::string> backup_folder;   // nothing: no backups
    std::string version;                        // the program's release, recorded
    bool once = false;
    uint32_t settle_ms = 500;  // a unit answers this long unchanged before it is programmed
    uint32_t poll_ms = 50;     // how often the segment is counted while waiting
    // A record store that cannot be reached is tried again after store_retry_ms, the wait
    // doubling up to store_retry_max_ms: a restarted server is back in use within seconds, and
    // one that stays away is not asked many times a second.
    uint32_t store_retry_ms = 500;
    uint32_t store_retry_max_ms = 5000;
};

// What the station has to say, as it happens (the front end shows it; tests collect it).
struct station_verdict {
    bool pass = false;
    int exit = 0;  // the device commands' status for the unit
    std::vector<production_record> records;  // one per slave, as recorded
    std::string reason;                      // a sentence
    // The record store could not be reached: nothing was written and no serial taken; the
    // station waits for the store and then takes the unit again.
    bool untouched = false;
    double seconds = 0;                      // from the unit's detection to its verdict
    int passed = 0;                          // running counts, this unit included
    int failed = 0;
};

class station_sink {
  public:
    virtual ~station_sink() = default;
    virtual void waiting_for_unit() = 0;
    virtual void unit_found(int slaves) = 0;
    virtual void verdict(const station_verdict& verdict) = 0;
    virtual void remove_unit() = 0;
    // The record store answers again after a unit was left untouched for want of it.
    virtual void store_back() = 0;
    // A problem that does not end the station (a store that keeps a record for later).
    virtual void warning(const std::string& message) = 0;
};

struct station_context {
    device_link& link;
    record_store& store;
    station_sink& sink;
    ecat_time_source& time;                     // waits (the link's time source)
    const std::atomic<bool>* cancel = nullptr;  // SIGINT: ends the station or stops the unit
    progress_sink* progress = nullptr;
    std::time_t (*utc_now)() = nullptr;  // record times and backups; null: the system's clock
};

struct station_result {
    int exit = 0;  // 0 after SIGINT between units; 130 during one; --once: the unit's status
    int passed = 0;
    int failed = 0;
    std::string error;  // why the station ended with 2 (a record store that failed)
};

// Runs the station until SIGINT, a record store failure, or (once) after one unit. The store has
// been checked by the caller. A store that cannot be reached when a unit arrives leaves the unit
// untouched; the station waits for the store and then programs the unit if it is still there
// (with `once`, it ends with status 2 instead).
station_result station_run(station_context& context, const station_options& options);
