// The transfer engine's link: opening it on an adapter and single-datagram register accesses.
#include "ecat_link.h"

#include <algorithm>
#include <cstring>

namespace {
// How long one try of a single access waits for its reply before it resends.
constexpr uint32_t ACCESS_TRY_TIMEOUT_US = 2000;
}  // namespace

std::unique_ptr<ecat_link> ecat_link::open(std::string_view adapter, ecat_time_source& time,
                                           std::string& error) {
    std::unique_ptr<capture_device> device = capture_open(adapter, error);
    if (!device)
        return nullptr;
    return std::make_unique<ecat_link>(std::move(device), time);
}

ecat_link::ecat_link(std::unique_ptr<capture_device> device, ecat_time_source& time)
    : device_(std::move(device)), time_(time), exchange_(*device_, time) {
    device_->use_time_source(&time_);
    // Where the source measures its timer's precision (Windows), it does so now, before the
    // first transfer, rather than inside the first wait of one.
    time_.timer_precision_us();
}

ecat_link::~ecat_link() {
    if (device_)
        device_->use_time_source(nullptr);
}

int ecat_link::single(uint8_t command, uint16_t adp, uint16_t ado, const uint8_t* data,
                      uint16_t length, uint32_t timeout_us) {
    const int64_t deadline_us = time_.now_us() + timeout_us;
    do {
        const int id = exchange_.add(command, adp, ado, length, data);
        if (id < 0)
            return -1;
        const int64_t left_us = deadline_us - time_.now_us();
        const uint32_t wait_us =
            static_cast<uint32_t>(std::clamp<int64_t>(left_us, 1, ACCESS_TRY_TIMEOUT_US));
        exchange_.transact(wait_us);
        if (exchange_.replied(id))
            return id;
    } while (time_.now_us() < deadline_us);
    return -1;
}

int ecat_link::count_slaves(uint32_t timeout_us) {
    uint8_t zeros[2] = {};
    const int id = single(ECAT_CMD_BRD, 0, 0x0000, zeros, sizeof zeros, timeout_us);
    return id < 0 ? -1 : exchange_.wkc(id);
}

bool ecat_link::read_registers(int position, uint16_t ado, uint8_t* data, uint16_t length,
                               uint32_t timeout_us) {
    const int id =
        single(ECAT_CMD_APRD, ecat_position_adp(position), ado, nullptr, length, timeout_us);
    if (id < 0 || exchange_.wkc(id) != 1)
        return false;
    std::memcpy(data, exchange_.data(id), length);
    return true;
}

bool ecat_link::write_registers(int position, uint16_t ado, const uint8_t* data, uint16_t length,
                                uint32_t timeout_us) {
    const int id =
        single(ECAT_CMD_APWR, ecat_position_adp(position), ado, data, length, timeout_us);
    return id >= 0 && exchange_.wkc(id) == 1;
}
