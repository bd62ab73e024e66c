// The in-process simulated segment as a capture backend: adapter names "sim" and "sim:OPTIONS".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "capture_device.h"
#include "sim_options.h"
#include "sim_segment.h"

// Makes capture_open accept "sim" and "sim:OPTIONS" (idempotent).
void sim_register_capture_backend();

// True for "sim" and names starting with "sim:".
bool sim_adapter_name(std::string_view name);

// A capture device on a segment the caller built. Frames sent are processed at the link clock's
// current time; replies become receivable after the segment's reply latency. Capture-device
// faults of the segment's fault configuration apply. When `save_path` is not empty, slave 1's
// EEPROM is written there (atomically) when the device closes; when `save_folder` is not empty,
// every slave's EEPROM is written there as slaveN.bin. close() reports a save that failed; a
// device destroyed without close() names it on standard error.
std::unique_ptr<capture_device> sim_capture_open(std::shared_ptr<sim_segment> segment,
                                                 std::string save_path = {},
                                                 std::string save_folder = {});

// Opens "sim" / "sim:OPTIONS" as capture_open does: parses the options, builds the segment
// (reading the `eeprom` file), and calls the open hook. nullptr with `error` on failure.
std::unique_ptr<capture_device> sim_capture_open_name(std::string_view name, std::string& error);

// Called with every segment opened by name, before its first frame (for instance to set faults).
// An empty function removes the hook.
void sim_set_open_hook(std::function<void(sim_segment&)> hook);

// The segment behind the device most recently opened by name (kept alive after the device
// closes, so a test can inspect slave 1's EEPROM afterwards); nullptr before any.
std::shared_ptr<sim_segment> sim_last_opened_segment();
