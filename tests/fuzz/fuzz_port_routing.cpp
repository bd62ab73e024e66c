// Fuzz target: received-frame routing into the port. Arbitrary packets (any bytes, any captured
// and wire lengths, receive errors) meet arbitrary slot states and request lengths; every poll is
// checked against a model of the routing rules: the awaited slot takes its reply, a reply for
// another slot awaiting one is stashed there, everything else changes nothing, and no copy ever
// leaves the receive slot it belongs to.
#include <cstring>
#include <memory>

#include "ecat_port.h"
#include "fake_capture.h"
#include "fuzz_support.h"
#include "time_source.h"

namespace {

constexpr int SLOT_BYTES = ECAT_FRAME_BUFFER_SIZE;
constexpr int REPLY_OFFSET = ECAT_OFF_HEADER;  // a receive slot starts at the frame's byte 14
constexpr int PACKET_MAX = 1600;               // a little beyond the buffer, to test the cut

ecat_port port;
ecat_virtual_time clock_source(1000000, 1);

// What the port holds that routing may change.
struct port_image {
    slot_state states[ECAT_SLOT_COUNT];
    uint8_t slots[ECAT_SLOT_COUNT][SLOT_BYTES];
};
port_image expected;
port_image actual;

void capture(port_image& image) {
    std::memcpy(image.states, port.states, sizeof image.states);
    std::memcpy(image.slots, port.reply_slots, sizeof image.slots);
}

uint16_t le16(const uint8_t* bytes, int size, int offset) {
    if (offset < 0 || offset + 2 > size)
        return 0;
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// A request length as the transactions set it (n + 28, n up to 1490), or now and then any value.
int32_t request_length(uint16_t raw) {
    if (raw & 0x8000)
        return static_cast<int16_t>(raw << 1) / 2;
    return ECAT_FRAME_OVERHEAD + raw % (ECAT_MAX_DATA_LENGTH + 1);
}

// The model: the WKC a receive slot holds, at the offset its own EtherCAT header names (0 when
// that offset would leave the slot).
int slot_wkc(const uint8_t* slot) {
    const int length = le16(slot, SLOT_BYTES, 0) & ECAT_HEADER_LENGTH_MASK;
    if (length + 2 > SLOT_BYTES)
        return 0;
    return le16(slot, SLOT_BYTES, length);
}

// The model of one reply copied into a receive slot: the request's length less the Ethernet
// header, never more than the slot holds, taken from the packet as received (zeros past its end).
void model_store(int slot, const uint8_t* frame) {
    int count = port.request_lengths[slot] - REPLY_OFFSET;
    if (count < 0)
        count = 0;
    if (count > SLOT_BYTES - REPLY_OFFSET)
        count = SLOT_BYTES - REPLY_OFFSET;
    std::memcpy(expected.slots[slot], frame + REPLY_OFFSET, static_cast<size_t>(count));
}

// One poll of slot `index` with `packet` (nullptr: nothing or an error) waiting on the wire.
void poll_and_check(int index, const uint8_t* packet, uint32_t captured, uint32_t wire_length,
                    bool error, bool through_wait, const std::shared_ptr<fake_wire>& wire) {
    if (packet != nullptr) {
        fake_wire::incoming incoming;
        incoming.bytes.assign(packet, packet + captured);
        incoming.wire_length = wire_length;
        wire->inbox.push_back(std::move(incoming));
    } else if (error) {
        wire->inbox.push_back({{}, 0, true});
    }
    capture(expected);
    const int calls_before = wire->receive_calls;
    const bool valid = index >= 0 && index < ECAT_SLOT_COUNT;
    const bool stashed = valid && port.states[index] == SLOT_STASHED;

    int result;
    if (through_wait) {
        const ecat_stamp passed{};  // long past: exactly one poll
        result = ecat_port_wait_reply(port, index, passed);
    } else {
        result = ecat_port_input(port, index);
    }
    capture(actual);
    FUZZ_CHECK(result >= ECAT_FOREIGN_FRAME && result <= 0xFFFF);

    int expected_result = ECAT_NO_REPLY;
    if (!valid) {
        // Nothing to route to: the port does not touch the wire.
        FUZZ_CHECK(wire->receive_calls == calls_before);
    } else if (stashed) {
        // The stashed reply answers without the wire being read.
        FUZZ_CHECK(wire->receive_calls == calls_before);
        expected_result = slot_wkc(expected.slots[index]);
        expected.states[index] = SLOT_DONE;
    } else {
        FUZZ_CHECK(wire->receive_calls == calls_before + 1);
        uint32_t count = wire_length < captured ? wire_length : captured;
        if (count > SLOT_BYTES)
            count = SLOT_BYTES;
        if (packet != nullptr && count > 0) {
            uint8_t frame[SLOT_BYTES] = {};
            std::memcpy(frame, packet, count);
            expected_result = ECAT_FOREIGN_FRAME;
            const int length = le16(frame, SLOT_BYTES, ECAT_OFF_HEADER) & ECAT_HEADER_LENGTH_MASK;
            const bool ethercat =
                frame[ECAT_OFF_ETHERTYPE] == 0x88 && frame[ECAT_OFF_ETHERTYPE + 1] == 0xA4;
            // The WKC must lie inside the slot and inside what was received.
            const bool plausible =
                length + 2 <= SLOT_BYTES && REPLY_OFFSET + length + 2 <= static_cast<int>(count);
            const int reply_index = frame[ECAT_OFF_INDEX];
            if (ethercat && plausible) {
                if (reply_index == index) {
                    model_store(index, frame);
                    expected.states[index] = SLOT_DONE;
                    expected_result = le16(expected.slots[index], SLOT_BYTES, length);
                } else if (reply_index < ECAT_SLOT_COUNT &&
                           expected.states[reply_index] == SLOT_SENT) {
                    model_store(reply_index, frame);
                    expected.states[reply_index] = SLOT_STASHED;
                }
            }
        }
    }
    FUZZ_CHECK(result == expected_result);
    FUZZ_CHECK(std::memcmp(expected.states, actual.states, sizeof expected.states) == 0);
    FUZZ_CHECK(std::memcmp(expected.slots, actual.slots, sizeof expected.slots) == 0);
    // What the port did not read stays for a later poll; keep each step on its own packet.
    wire->inbox.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ecat_clock_source_guard clock_guard(clock_source);
    fuzz_bytes in(data, size);
    auto wire = std::make_shared<fake_wire>();
    FUZZ_CHECK(ecat_port_open_device(port, std::make_unique<fake_capture>(wire)) == 1);
    // Every input starts from the same port: nothing of an earlier input shows through.
    std::memset(port.reply_slots, 0, sizeof port.reply_slots);
    std::memset(port.input_frame, 0, sizeof port.input_frame);
    port.input_length = 0;
    for (auto& state : port.states)
        state = static_cast<slot_state>(in.u8() % 5);
    for (auto& length : port.request_lengths)
        length = request_length(in.u16());

    while (!in.empty()) {
        const uint8_t op = in.u8();
        const int index = op & 0x1F;  // 16 to 31: no such slot
        const int mode = op >> 5;
        if (mode <= 3 || mode == 7) {
            // A packet: its captured bytes, and a wire length equal, longer or shorter.
            const uint32_t wanted = in.u16() % (PACKET_MAX + 1);
            const uint8_t length_kind = in.u8();
            size_t taken = 0;
            const uint8_t* bytes = in.take(wanted, taken);
            const uint32_t captured = static_cast<uint32_t>(taken);
            uint32_t wire_length = captured;
            if (length_kind % 3 == 1)
                wire_length = captured + length_kind;
            if (length_kind % 3 == 2)
                wire_length = captured > length_kind ? captured - length_kind : 0;
            // The scripted device takes a wire length of 0 for "as captured".
            if (wire_length == 0)
                wire_length = captured;
            poll_and_check(index, bytes, captured, wire_length, false, mode == 7, wire);
        } else if (mode == 4 || mode == 5) {
            poll_and_check(index, nullptr, 0, 0, mode == 5, false, wire);
        } else if (index < ECAT_SLOT_COUNT && port.request_lengths[index] >= 0 &&
                   port.request_lengths[index] <= SLOT_BYTES) {
            // A (re)send: the slot awaits its reply whether the send worked or not.
            const size_t sent_before = wire->sent.size();
            ecat_port_output(port, index);
            FUZZ_CHECK(port.states[index] == SLOT_SENT);
            FUZZ_CHECK(wire->sent.size() == sent_before + 1);
            FUZZ_CHECK(static_cast<int32_t>(wire->sent.back().size()) ==
                       port.request_lengths[index]);
        }
    }
    ecat_port_close(port);
    FUZZ_CHECK(!ecat_port_is_open(port));
    return 0;
}
