// The transfer engine's frame exchange: packing datagrams into frames, sending a cycle, and
// routing each received datagram back to its request.
#include "ecat_exchange.h"

#include <algorithm>
#include <cstring>

#include "ecat_port.h"
#include "ecat_wait_split.h"
#include "ecat_wake.h"

namespace {

constexpr int ETHERNET_HEADER = 14;
constexpr int ECAT_HEADER = 2;
constexpr int DATAGRAM_HEADER = 10;
constexpr uint16_t DATAGRAM_LENGTH_MASK = 0x07FF;
constexpr int DATA_CAPACITY = ECAT_EXCHANGE_FRAMES_MAX * ECAT_EXCHANGE_FRAME_PAYLOAD;
// Packets read per idle check, so that a flood of foreign frames cannot hold the cycle forever
// past its deadline.
constexpr int RECEIVES_PER_CHECK_MAX = 64;

// Auto-increment and broadcast datagrams come back with the position address counted up by every
// slave on the way; only the other commands return it unchanged.
bool position_changes_on_the_way(uint8_t command) {
    switch (command) {
        case ECAT_CMD_APRD:
        case ECAT_CMD_APWR:
        case ECAT_CMD_APRW:
        case ECAT_CMD_ARMW:
        case ECAT_CMD_BRD:
        case ECAT_CMD_BWR:
        case ECAT_CMD_BRW:
            return true;
        default:
            return false;
    }
}

}  // namespace

struct ecat_exchange::datagram {
    uint8_t command = 0;
    uint16_t adp = 0;
    uint16_t ado = 0;
    uint16_t length = 0;
    int data_offset = 0;  // into data_
    int frame = 0;
    uint16_t wkc = 0;
};

struct ecat_exchange::frame {
    int first = 0;  // first datagram
    int count = 0;
    int payload = 0;  // bytes of datagrams
    uint8_t index = 0;
    bool awaiting = false;
    bool replied = false;
    int64_t sent_us = 0;
};

ecat_exchange::ecat_exchange(capture_device& device, ecat_time_source& time)
    : device_(device),
      time_(time),
      datagrams_(std::make_unique<datagram[]>(ECAT_EXCHANGE_DATAGRAMS_MAX)),
      frames_(std::make_unique<frame[]>(ECAT_EXCHANGE_FRAMES_MAX)),
      data_(std::make_unique<uint8_t[]>(DATA_CAPACITY)) {
    // Ethernet header of every frame: broadcast destination, the master's source address.
    ecat_write_ethernet_header(tx_);
}

ecat_exchange::~ecat_exchange() = default;

int ecat_exchange::add(uint8_t command, uint16_t adp, uint16_t ado, uint16_t length,
                       const uint8_t* data) {
    if (transacted_) {
        datagram_count_ = 0;
        frame_count_ = 0;
        data_used_ = 0;
        add_frames_ = 0;
        add_payload_ = 0;
        start_new_frame_ = false;
        transacted_ = false;
    }
    if (length > ECAT_EXCHANGE_MAX_DATA || datagram_count_ >= ECAT_EXCHANGE_DATAGRAMS_MAX) {
        return -1;
    }
    // Datagrams are packed in order; one that does not fit the last frame (or that a
    // keep_together asked to move) starts the next.
    const int size = ECAT_DATAGRAM_OVERHEAD + length;
    const bool new_frame = datagram_count_ == 0 || start_new_frame_ ||
                           add_payload_ + size > ECAT_EXCHANGE_FRAME_PAYLOAD;
    if ((new_frame && add_frames_ >= ECAT_EXCHANGE_FRAMES_MAX) ||
        data_used_ + length > DATA_CAPACITY) {
        return -1;
    }
    start_new_frame_ = false;
    if (new_frame) {
        frames_[add_frames_] = frame{};
        frames_[add_frames_].first = datagram_count_;
        ++add_frames_;
        add_payload_ = 0;
    }
    add_payload_ += size;
    frames_[add_frames_ - 1].count += 1;
    frames_[add_frames_ - 1].payload += size;

    datagram& d = datagrams_[datagram_count_];
    d = datagram{};
    d.command = command;
    d.adp = adp;
    d.ado = ado;
    d.length = length;
    d.data_offset = data_used_;
    d.frame = add_frames_ - 1;
    if (data != nullptr) {
        std::memcpy(data_.get() + data_used_, data, length);
    } else {
        std::memset(data_.get() + data_used_, 0, length);
    }
    data_used_ += length;
    return datagram_count_++;
}

void ecat_exchange::keep_together(int data_bytes, int datagrams) {
    if (transacted_ || datagram_count_ == 0)
        return;
    const int size = data_bytes + datagrams * ECAT_DATAGRAM_OVERHEAD;
    if (add_payload_ + size > ECAT_EXCHANGE_FRAME_PAYLOAD)
        start_new_frame_ = true;
}

void ecat_exchange::send_frame(frame& f) {
    f.index = next_index_++;
    const int length = ETHERNET_HEADER + ECAT_HEADER + f.payload;
    ecat_put_u16(tx_, sizeof tx_, ECAT_OFF_HEADER,
                 static_cast<uint16_t>(f.payload | ECAT_HEADER_TYPE_DATAGRAMS));
    int offset = ETHERNET_HEADER + ECAT_HEADER;
    for (int i = f.first; i < f.first + f.count; ++i) {
        const datagram& d = datagrams_[i];
        const bool more = i + 1 < f.first + f.count;
        tx_[offset] = d.command;
        tx_[offset + 1] = f.index;
        ecat_put_u16(tx_, sizeof tx_, offset + 2, d.adp);
        ecat_put_u16(tx_, sizeof tx_, offset + 4, d.ado);
        ecat_put_u16(tx_, sizeof tx_, offset + 6,
                     static_cast<uint16_t>(d.length | (more ? ECAT_DATAGRAM_MORE : 0)));
        ecat_put_u16(tx_, sizeof tx_, offset + 8, 0);
        std::memcpy(tx_ + offset + DATAGRAM_HEADER, data_.get() + d.data_offset, d.length);
        ecat_put_u16(tx_, sizeof tx_, offset + DATAGRAM_HEADER + d.length, 0);
        offset += ECAT_DATAGRAM_OVERHEAD + d.length;
    }
    f.sent_us = time_.now_us();
    f.awaiting = true;
    ++awaiting_;
    ++counters_.frames_sent;
    if (device_.send(tx_, length) != 0)
        ++counters_.send_failures;
}

void ecat_exchange::route(const uint8_t* packet, uint32_t length) {
    const size_t size = length;
    if (size < ETHERNET_HEADER + ECAT_HEADER + ECAT_DATAGRAM_OVERHEAD ||
        packet[ECAT_OFF_ETHERTYPE] != (ECAT_ETHERTYPE >> 8) ||
        packet[ECAT_OFF_ETHERTYPE + 1] != (ECAT_ETHERTYPE & 0xFF)) {
        ++counters_.frames_rejected;
        return;
    }
    const uint8_t index = packet[ECAT_OFF_INDEX];
    frame* match = nullptr;
    for (int i = 0; i < frame_count_; ++i) {
        if (frames_[i].awaiting && frames_[i].index == index)
            match = &frames_[i];
    }
    if (match == nullptr) {
        ++counters_.frames_rejected;
        return;
    }
    // Every datagram must be the request's, in the same place, inside the captured bytes.
    size_t offset = ETHERNET_HEADER + ECAT_HEADER;
    for (int i = match->first; i < match->first + match->count; ++i) {
        const datagram& d = datagrams_[i];
        const size_t end = offset + ECAT_DATAGRAM_OVERHEAD + d.length;
        if (end > size || packet[offset] != d.command || packet[offset + 1] != index ||
            ecat_get_u16(packet, size, offset + 4) != d.ado ||
            (ecat_get_u16(packet, size, offset + 6) & DATAGRAM_LENGTH_MASK) != d.length ||
            (!position_changes_on_the_way(d.command) &&
             ecat_get_u16(packet, size, offset + 2) != d.adp)) {
            ++counters_.frames_rejected;
            return;
        }
        offset = end;
    }
    offset = ETHERNET_HEADER + ECAT_HEADER;
    for (int i = match->first; i < match->first + match->count; ++i) {
        datagram& d = datagrams_[i];
        std::memcpy(data_.get() + d.data_offset, packet + offset + DATAGRAM_HEADER, d.length);
        d.wkc = ecat_get_u16(packet, size, offset + DATAGRAM_HEADER + d.length);
        offset += ECAT_DATAGRAM_OVERHEAD + d.length;
    }
    match->awaiting = false;
    match->replied = true;
    --awaiting_;
    ++counters_.replies_accepted;
}

void ecat_exchange::receive_pending() {
    for (int i = 0; i < RECEIVES_PER_CHECK_MAX; ++i) {
        capture_packet packet;
        if (device_.receive(packet) != capture_receive_result::packet)
            return;
        if (packet.data == nullptr)
            continue;
        // Never trust a length beyond what was captured.
        route(packet.data, std::min(packet.captured_length, packet.wire_length));
    }
}

void ecat_exchange::wait_for_packet(int64_t deadline_us) {
    // A device that says when its next packet comes (the in-process segment with a latency) is
    // waited for without spinning the whole round trip.
    const int64_t due_us = device_.next_packet_due_us();
    if (due_us >= 0) {
        ecat_wait_until_us(time_, std::min(due_us, deadline_us));
        return;
    }
    // A device's wait ends at the reply, but its time-out is a timer's and wakes up to the
    // timer's precision late: the device waits only the part of the wait beyond that, and the
    // rest is polled. A device that cannot wait returns at once: the caller polls again (the
    // in-process segment answers in microseconds), giving the processor away between polls
    // where the time source asks for it.
    const ecat_wait_split split =
        ecat_split_wait(deadline_us - time_.now_us(), time_.timer_precision_us());
    if (split.sleep_us <= 0 && split.poll_us <= 0)
        return;
    if (split.sleep_us > 0 && device_.wait_for_packet(split.sleep_us))
        return;
    time_.yield();
}

int ecat_exchange::transact(uint32_t reply_timeout_us) {
    transacted_ = true;
    awaiting_ = 0;
    if (datagram_count_ == 0)
        return 0;
    frame_count_ = add_frames_;
    for (int i = 0; i < frame_count_; ++i) {
        send_frame(frames_[i]);
        // Take what has come already, so that a long cycle does not overfill the receive queue.
        receive_pending();
    }
    const int64_t deadline_us = time_.now_us() + reply_timeout_us;
    while (awaiting_ > 0) {
        receive_pending();
        if (awaiting_ == 0)
            break;
        if (time_.now_us() >= deadline_us)
            break;
        wait_for_packet(deadline_us);
    }
    int replied = 0;
    for (int i = 0; i < frame_count_; ++i) {
        if (frames_[i].replied) {
            ++replied;
        } else {
            frames_[i].awaiting = false;
            ++counters_.replies_missing;
        }
    }
    awaiting_ = 0;
    return replied;
}

bool ecat_exchange::replied(int id) const {
    if (id < 0 || id >= datagram_count_ || !transacted_)
        return false;
    return frames_[datagrams_[id].frame].replied;
}

uint16_t ecat_exchange::wkc(int id) const {
    return replied(id) ? datagrams_[id].wkc : 0;
}

const uint8_t* ecat_exchange::data(int id) const {
    if (id < 0 || id >= datagram_count_)
        return nullptr;
    return data_.get() + datagrams_[id].data_offset;
}

int64_t ecat_exchange::sent_us(int id) const {
    if (id < 0 || id >= datagram_count_ || !transacted_)
        return 0;
    return frames_[datagrams_[id].frame].sent_us;
}
