// Fuzz target: the simulated segment answering whatever arrives on its interface. A segment of a
// chosen shape (slaves, EEPROM size, read size, timing, write cycle, faults) gets a sequence of
// arbitrary frames, either straight into the segment or through its capture device. Each frame
// sits in a buffer of exactly its length, so that any access outside it is caught; a frame that
// returns keeps its Ethernet header, EtherCAT header and every datagram's command, index, address
// offset and length, and a frame that is not EtherCAT is left as it was.
#include <cstring>
#include <memory>
#include <vector>

#include "capture_device.h"
#include "ecat_frame.h"
#include "fuzz_support.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

namespace {

constexpr int FRAME_MAX = 1600;  // a little beyond the largest Ethernet frame
constexpr size_t DATAGRAM_HEADER = 10;
constexpr uint16_t LENGTH_MASK = 0x07FF;

ecat_virtual_time clock_source(0, 1);
volatile uint8_t last_sum = 0;  // keeps the read of each received byte

sim_segment_config choose_config(fuzz_bytes& in) {
    sim_segment_config config;
    config.slaves = 1 + in.u8() % 4;
    config.slave.eeprom_size = 128u << (in.u8() % 10);
    const uint8_t flags = in.u8();
    config.slave.read_bytes = (flags & 1) ? 8 : 4;
    config.slave.timing = (flags & 2) ? sim_timing::real() : sim_timing::fast();
    config.slave.timing.twr_us = in.u16();
    return config;
}

sim_faults choose_faults(fuzz_bytes& in) {
    sim_faults f;
    f.seed = in.u64();
    auto probability = [&in] { return (in.u8() % 129) / 256.0; };  // 0 to 0.5
    f.request_loss = probability();
    f.reply_loss = probability();
    f.duplicate_reply = probability();
    f.late_reply = probability();
    f.late_reply_frames = in.u8();
    f.foreign_frame = probability();
    f.nack_burst = probability();
    f.nack_burst_length = in.u8() % 8;
    f.busy_stuck = probability();
    f.busy_stuck_us = in.u16();
    f.bit_flip = probability();
    f.silent_slave = in.u8() % 6;
    f.silent_after_frame = in.u8();
    f.silence = (in.u8() & 1) ? sim_silence::frames_lost : sim_silence::not_processing;
    return f;
}

// The datagram headers of an EtherCAT frame, walked as far as its lengths stay inside it.
struct datagram_header {
    size_t offset;
    uint8_t command;
    uint8_t index;
    uint16_t ado;
    uint16_t length_flags;
};

std::vector<datagram_header> datagram_headers(const uint8_t* frame, size_t size) {
    std::vector<datagram_header> headers;
    if (size < 16)
        return headers;
    const size_t end = 16 + (ecat_get_u16(frame, size, 14) & LENGTH_MASK);
    if (end > size)
        return headers;
    for (size_t offset = 16; end - offset >= DATAGRAM_HEADER + 2;) {
        const uint16_t length_flags = ecat_get_u16(frame, size, offset + 6);
        const size_t n = length_flags & LENGTH_MASK;
        if (end - offset - DATAGRAM_HEADER - 2 < n)
            break;
        headers.push_back({offset, frame[offset], frame[offset + 1],
                           ecat_get_u16(frame, size, offset + 4), length_flags});
        offset += DATAGRAM_HEADER + n + 2;
        if (!(length_flags & ECAT_DATAGRAM_MORE))
            break;
    }
    return headers;
}

void check_processed(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                     sim_outcome outcome) {
    FUZZ_CHECK(before.size() == after.size());
    if (outcome == sim_outcome::ignored) {
        FUZZ_CHECK(before == after);
        return;
    }
    if (outcome != sim_outcome::reply)
        return;
    const size_t size = after.size();
    FUZZ_CHECK(size >= 16);
    FUZZ_CHECK(std::memcmp(before.data(), after.data(), 6) == 0);
    FUZZ_CHECK(after[6] == (before[6] | 0x02));
    FUZZ_CHECK(std::memcmp(before.data() + 7, after.data() + 7, 9) == 0);
    const auto original = datagram_headers(before.data(), size);
    const auto returned = datagram_headers(after.data(), size);
    FUZZ_CHECK(!original.empty());
    FUZZ_CHECK(original.size() == returned.size());
    for (size_t d = 0; d < original.size(); ++d) {
        FUZZ_CHECK(original[d].offset == returned[d].offset);
        FUZZ_CHECK(original[d].command == returned[d].command);
        FUZZ_CHECK(original[d].index == returned[d].index);
        FUZZ_CHECK(original[d].ado == returned[d].ado);
        FUZZ_CHECK(original[d].length_flags == returned[d].length_flags);
    }
    // Bytes past the EtherCAT length (padding of a short frame) are not the slaves' to change.
    const size_t end = 16 + (ecat_get_u16(before.data(), size, 14) & LENGTH_MASK);
    FUZZ_CHECK(std::memcmp(before.data() + end, after.data() + end, size - end) == 0);
}

void check_segment(const sim_segment& segment, uint32_t eeprom_size) {
    for (int number = 1; number <= segment.slave_count(); ++number) {
        FUZZ_CHECK(segment.slave(number).eeprom_size() == eeprom_size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ecat_clock_source_guard clock_guard(clock_source);
    clock_source.set_us(1000000);
    fuzz_bytes in(data, size);
    const sim_segment_config config = choose_config(in);
    auto segment = std::make_shared<sim_segment>(config);
    const uint8_t mode = in.u8();
    const bool with_faults = mode & 1;
    const bool through_device = mode & 2;
    if (with_faults)
        segment->set_faults(choose_faults(in));
    std::unique_ptr<capture_device> device;
    if (through_device)
        device = sim_capture_open(segment);

    while (!in.empty()) {
        clock_source.advance_us(in.u16());
        const uint16_t wanted = in.u16() % (FRAME_MAX + 1);
        size_t taken = 0;
        const uint8_t* bytes = in.take(wanted, taken);
        // Exactly the frame's size on the heap: one byte beyond it is outside the allocation.
        std::vector<uint8_t> frame(bytes, bytes + taken);
        if (through_device) {
            const int result = device->send(frame.data(), static_cast<int>(frame.size()));
            // Refused only without a frame (an empty vector may have none) or beyond a buffer.
            const bool refused = frame.data() == nullptr || frame.size() > ECAT_FRAME_BUFFER_SIZE;
            FUZZ_CHECK(result == (refused ? -1 : 0));
            // Whatever has arrived by now, each packet whole and within a frame buffer.
            for (int i = 0; i < 200; ++i) {
                capture_packet packet;
                const capture_receive_result received = device->receive(packet);
                FUZZ_CHECK(received != capture_receive_result::error);
                if (received == capture_receive_result::nothing)
                    break;
                FUZZ_CHECK(packet.data != nullptr);
                FUZZ_CHECK(packet.captured_length == packet.wire_length);
                FUZZ_CHECK(packet.captured_length <= ECAT_FRAME_BUFFER_SIZE);
                // Every byte the device claims must be readable (the sanitizer checks it).
                uint8_t sum = 0;
                for (uint32_t b = 0; b < packet.captured_length; ++b)
                    sum ^= packet.data[b];
                last_sum = sum;
            }
        } else {
            const std::vector<uint8_t> before = frame;
            const sim_outcome outcome =
                segment->process(frame.empty() ? nullptr : frame.data(),
                                 static_cast<int>(frame.size()), clock_source.peek_us());
            check_processed(before, frame, outcome);
        }
        check_segment(*segment, config.slave.eeprom_size);
    }
    return 0;
}
