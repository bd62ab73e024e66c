// The network port: slot reservation, frame output, reply routing with stashing, reply wait.
#include "ecat_port.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Receive slot i holds a reply from its EtherCAT header on: frame byte 14 is slot byte 0.
constexpr int REPLY_OFFSET_IN_FRAME = ECAT_OFF_HEADER;

// Where the reply's EtherCAT header says its WKC lies (the datagram length n + 12), or -1 when
// that would put the WKC outside a receive slot: no reply of ours looks like that.
int wkc_offset(const uint8_t* header_bytes) {
    const int length = ecat_get_u16(header_bytes, 2, 0) & ECAT_HEADER_LENGTH_MASK;
    if (length + 2 > ECAT_FRAME_BUFFER_SIZE) return -1;
    return length;
}

// Copies the received frame into receive slot `index`, as many bytes as its request had beyond
// the Ethernet header (a reply has the length of its request).
void store_reply(ecat_port& port, int index) {
    int count = port.request_lengths[index] - REPLY_OFFSET_IN_FRAME;
    if (count < 0) count = 0;
    if (count > ECAT_FRAME_BUFFER_SIZE - REPLY_OFFSET_IN_FRAME) {
        count = ECAT_FRAME_BUFFER_SIZE - REPLY_OFFSET_IN_FRAME;
    }
    std::memcpy(port.reply_slots[index], port.input_frame + REPLY_OFFSET_IN_FRAME,
                static_cast<size_t>(count));
}

bool valid_index(int index) { return index >= 0 && index < ECAT_SLOT_COUNT; }

}  // namespace

void ecat_write_ethernet_header(uint8_t (&frame)[ECAT_FRAME_BUFFER_SIZE]) {
    std::memset(frame + ECAT_OFF_DESTINATION, 0xFF, 6);
    std::memset(frame + ECAT_OFF_SOURCE, 0x01, 6);
    frame[ECAT_OFF_ETHERTYPE] = static_cast<uint8_t>(ECAT_ETHERTYPE >> 8);
    frame[ECAT_OFF_ETHERTYPE + 1] = static_cast<uint8_t>(ECAT_ETHERTYPE & 0xFF);
}

int ecat_port_open_device(ecat_port& port, std::unique_ptr<capture_device> device) {
    port.capture_handle.reset();
    port.close_error.clear();
    port.previous_index = 0;
    for (auto& state : port.states) state = SLOT_FREE;
    if (device == nullptr) return 0;
    port.capture_handle = std::move(device);
    for (auto& frame : port.request_frames) ecat_write_ethernet_header(frame);
    return 1;
}

int ecat_port_open(ecat_port& port, std::string_view adapter_name) {
    std::string error;
    auto device = capture_open(adapter_name, error);
    if (device == nullptr) {
        ecat_port_open_device(port, nullptr);  // leaves the port closed and its slots free
        const std::string name(adapter_name);
        std::printf("interface %s could not open with pcap\n", name.c_str());
        return 0;
    }
    return ecat_port_open_device(port, std::move(device));
}

int ecat_port_close(ecat_port& port) {
    if (port.capture_handle != nullptr) {
        std::string error;
        if (!port.capture_handle->close(error))
            port.close_error = error;
    }
    port.capture_handle.reset();
    return 0;
}

bool ecat_port_is_open(const ecat_port& port) { return port.capture_handle != nullptr; }

int ecat_port_reserve_slot(ecat_port& port) {
    std::lock_guard<std::mutex> lock(port.index_lock);
    int candidate = port.previous_index + 1;
    if (candidate >= ECAT_SLOT_COUNT || candidate < 0) candidate = 0;
    for (int steps = 0; port.states[candidate] != SLOT_FREE && steps < ECAT_SLOT_COUNT; ++steps) {
        candidate = (candidate + 1) % ECAT_SLOT_COUNT;
    }
    // All sixteen busy: refuse rather than hand out a slot whose reply is still awaited.
    if (port.states[candidate] != SLOT_FREE) return -1;
    port.states[candidate] = SLOT_RESERVED;
    port.previous_index = candidate;
    return candidate;
}

void ecat_port_set_slot_state(ecat_port& port, int index, slot_state state) {
    if (valid_index(index)) port.states[index] = state;
}

int ecat_port_output(ecat_port& port, int index) {
    if (!valid_index(index)) return -1;
    int result = -1;
    if (port.capture_handle != nullptr) {
        result = port.capture_handle->send(port.request_frames[index], port.request_lengths[index]);
    }
    port.states[index] = SLOT_SENT;  // a failed send shows as a missing reply
    return result;
}

bool ecat_port_fetch_packet(ecat_port& port) {
    if (port.capture_handle == nullptr) return false;
    capture_packet packet;
    if (port.capture_handle->receive(packet) != capture_receive_result::packet) return false;
    // Never trust a length beyond what was captured, nor beyond the buffer.
    uint32_t count = packet.wire_length;
    if (count > packet.captured_length) count = packet.captured_length;
    if (count > ECAT_FRAME_BUFFER_SIZE) count = ECAT_FRAME_BUFFER_SIZE;
    if (packet.data == nullptr) count = 0;
    if (count > 0) std::memcpy(port.input_frame, packet.data, count);
    // Bytes an earlier, longer packet left behind are not part of this one.
    if (static_cast<int32_t>(count) < port.input_length) {
        std::memset(port.input_frame + count, 0, static_cast<size_t>(port.input_length) - count);
    }
    port.input_length = static_cast<int32_t>(count);
    return count > 0;
}

int ecat_port_input(ecat_port& port, int index) {
    if (!valid_index(index)) return ECAT_NO_REPLY;
    // A reply that arrived while another slot was polled is waiting in its receive slot.
    if (port.states[index] == SLOT_STASHED) {
        const int offset = wkc_offset(port.reply_slots[index]);
        port.states[index] = SLOT_DONE;
        return offset < 0 ? 0 : ecat_get_u16(port.reply_slots[index], ECAT_FRAME_BUFFER_SIZE, offset);
    }
    std::lock_guard<std::mutex> lock(port.input_lock);
    if (!ecat_port_fetch_packet(port)) return ECAT_NO_REPLY;
    const uint8_t* frame = port.input_frame;
    if (frame[ECAT_OFF_ETHERTYPE] != (ECAT_ETHERTYPE >> 8) ||
        frame[ECAT_OFF_ETHERTYPE + 1] != (ECAT_ETHERTYPE & 0xFF)) {
        return ECAT_FOREIGN_FRAME;
    }
    // A reply carries its WKC where its header's length says, inside the receive slot and inside
    // the bytes actually received; anything else is no reply to a request of ours.
    const int offset = wkc_offset(frame + ECAT_OFF_HEADER);
    if (offset < 0 || ECAT_OFF_HEADER + offset + 2 > port.input_length) return ECAT_FOREIGN_FRAME;
    const int reply_index = frame[ECAT_OFF_INDEX];
    if (reply_index == index) {
        store_reply(port, index);
        port.states[index] = SLOT_DONE;
        return ecat_get_u16(port.reply_slots[index], ECAT_FRAME_BUFFER_SIZE, offset);
    }
    if (reply_index < ECAT_SLOT_COUNT && port.states[reply_index] == SLOT_SENT) {
        store_reply(port, reply_index);
        port.states[reply_index] = SLOT_STASHED;
    }
    return ECAT_FOREIGN_FRAME;
}

int ecat_port_wait_reply(ecat_port& port, int index, const ecat_stamp& deadline) {
    for (;;) {
        const int result = ecat_port_input(port, index);
        if (result >= 0 || ecat_deadline_passed(deadline)) return result;
    }
}
