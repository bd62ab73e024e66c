// The transfer engine's link: an open capture device, the engine's time source and its frame
// exchange, with the few single-datagram accesses the device commands need (slave count, ESC
// registers of one slave).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capture_device.h"
#include "ecat_exchange.h"
#include "time_source.h"

// How long one register access keeps resending a datagram whose reply does not come, by default.
inline constexpr uint32_t ECAT_LINK_ACCESS_TIMEOUT_US = 20000;

class ecat_link {
  public:
    // Opens `adapter` through capture_open, so that "sim" and "sim:OPTIONS" names open the
    // in-process segment, which then follows `time`. nullptr with `error` when the adapter
    // cannot be opened. `time` must outlive the link.
    static std::unique_ptr<ecat_link> open(std::string_view adapter, ecat_time_source& time,
                                           std::string& error);
    // Over a device the caller opened (for instance one that records every frame); the link owns
    // it from now on and hands it `time` (use_time_source).
    ecat_link(std::unique_ptr<capture_device> device, ecat_time_source& time);
    ~ecat_link();
    ecat_link(const ecat_link&) = delete;
    ecat_link& operator=(const ecat_link&) = delete;

    ecat_exchange& exchange() { return exchange_; }
    ecat_time_source& time() { return time_; }
    // The link's work is over: closes the device (capture_device::close), false with `error`
    // when its close lost work. No frame goes out afterwards.
    bool close(std::string& error) { return device_->close(error); }

    // The number of slaves: the working counter of a BRD of ESC register 0x0000 (every slave
    // that reads it counts once). -1 when no reply came within `timeout_us`.
    int count_slaves(uint32_t timeout_us = ECAT_LINK_ACCESS_TIMEOUT_US);

    // Reads (APRD) or writes (APWR) `length` bytes at ESC register `ado` of the slave at ring
    // position `position` (1 = first), resending until a reply comes or `timeout_us` passes.
    // true when the slave answered with working counter 1; a read fills `data` only then.
    bool read_registers(int position, uint16_t ado, uint8_t* data, uint16_t length,
                        uint32_t timeout_us = ECAT_LINK_ACCESS_TIMEOUT_US);
    bool write_registers(int position, uint16_t ado, const uint8_t* data, uint16_t length,
                         uint32_t timeout_us = ECAT_LINK_ACCESS_TIMEOUT_US);

  private:
    // One datagram, resent until its frame comes back or the timeout passes; its id, or -1.
    int single(uint8_t command, uint16_t adp, uint16_t ado, const uint8_t* data, uint16_t length,
               uint32_t timeout_us);

    std::unique_ptr<capture_device> device_;
    ecat_time_source& time_;
    ecat_exchange exchange_;
};

// The auto-increment address (ADP) of the slave at ring position `position` (1 = first): 1 - n.
inline uint16_t ecat_position_adp(int position) {
    return static_cast<uint16_t>(1 - position);
}
