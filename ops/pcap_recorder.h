// `--pcap FILE`: a capture device that records every frame sent and received through it into a
// libpcap savefile (Ethernet link type), for Wireshark.
#pragma once

#include <memory>
#include <string>

#include "capture_device.h"

// The savefile, opened before the adapter so that an unwritable path fails first.
class pcap_recording;

// nullptr with `error` when the file cannot be made.
std::shared_ptr<pcap_recording> pcap_recording_open(const std::string& path, std::string& error);

// Wraps `inner`: every frame sent and every packet received passes on unchanged and is recorded
// with the time it passed. The recording is flushed when the device closes.
std::unique_ptr<capture_device> pcap_recording_device(std::unique_ptr<capture_device> inner,
                                                      std::shared_ptr<pcap_recording> recording);
