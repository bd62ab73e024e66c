// The EEPROM layer against the simulated segment under the virtual clock: whole images written
// and read back, the EEPROM's write cycle, several slaves, and slaves that stop answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ecat_context.h"
#include "ecat_port.h"
#include "sii_range.h"
#include "sii_register.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

namespace {

// 2048 bytes is 1024 words, the count the round trip expects in eeprom_words_written, and also the
// EEPROM size given to every simulated slave.
constexpr int32_t IMAGE_BYTES = 2048;
constexpr uint32_t TIMEOUT_US = 20000;

// A 2 KiB SII image whose Size word (bytes 124-125) declares 2 KiB.
std::vector<uint8_t> sample_image(uint8_t seed) {
    std::vector<uint8_t> image(IMAGE_BYTES);
    for (size_t i = 0; i < image.size(); ++i) {
        // Mixing index, high index bits and seed gives each slave a different, non-repeating
        // pattern, so a word written to the wrong address or slave shows up in the comparison.
        image[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7) ^ seed);
    }
    // These two bytes are set after the fill, so the declared size is the same whatever the seed.
    image[124] = 15;
    image[125] = 0;
    return image;
}

class sii_sim_test : public testing::Test {
  protected:
    // Must run before any EEPROM call: until the device is opened on the port, no datagram has
    // anywhere to go. slaves_found is set only after the open succeeded.
    void start(int slaves, int read_bytes, const sim_timing& timing) {
        sim_segment_config config;
        config.slaves = slaves;
        config.slave.eeprom_size = IMAGE_BYTES;
        config.slave.read_bytes = read_bytes;
        config.slave.timing = timing;
        segment = std::make_shared<sim_segment>(config);
        ASSERT_EQ(ecat_port_open_device(*port, sim_capture_open(segment)), 1);
        slaves_found = slaves;
    }
    // Closes the port that start opened, so no test leaves a device on it.
    ~sii_sim_test() override { ecat_port_close(*port); }

    // Writes `image` into `slave`, then reads it back into a fresh buffer.
    std::vector<uint8_t> write_and_read_back(int32_t slave, std::vector<uint8_t> image,
                                             int32_t& failed_steps) {
        sii_range_target source{image.data(), static_cast<int32_t>(image.size()), 0};
        EXPECT_EQ(sii_write_range(context, slave, IMAGE_BYTES, 0, source), 1);
        // Zero-filled, so a byte the read never delivered would differ from the varied image.
        std::vector<uint8_t> read_back(IMAGE_BYTES, 0x00);
        sii_range_target destination{read_back.data(), IMAGE_BYTES, -1};
        EXPECT_EQ(sii_read_range(context, slave, 0, IMAGE_BYTES, destination), 1);
        // Copied out so callers can require that no read step failed.
        failed_steps = destination.failed_steps;
        return read_back;
    }

    // Members are built in declaration order: the clock exists before its guard installs it, and
    // the port and slaves_found exist before context is built on them.
    ecat_virtual_time clock{0, 1};
    ecat_clock_source_guard clock_guard{clock};
    std::unique_ptr<ecat_port> port = std::make_unique<ecat_port>();
    int32_t slaves_found = 0;
    ecat_context context{*port, slaves_found};
    std::shared_ptr<sim_segment> segment;
};

struct round_trip_case {
    const char* name;
    int read_bytes;
    bool real_timing;
    uint32_t twr_us;
};
std::ostream& operator<<(std::ostream& out, const round_trip_case& c) {
    return out << c.name;
}

class sii_sim_round_trip : public sii_sim_test,
                           public testing::WithParamInterface<round_trip_case> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_sim_round_trip,
                         testing::Values(round_trip_case{"read8_real", 8, true, 0},
                                         round_trip_case{"read4_real", 4, true, 0},
                                         round_trip_case{"read8_fast", 8, false, 0},
                                         // The EEPROM's write cycle refuses commands within 2 ms of
                                         // each word: only the NACK retry gets every word in.
                                         round_trip_case{"read8_real_twr2000", 8, true, 2000},
                                         round_trip_case{"read4_real_twr2000", 4, true, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(sii_sim_round_trip, whole_image_is_written_and_reads_back_identical) {
    const round_trip_case c = GetParam();
    sim_timing timing = c.real_timing ? sim_timing::real() : sim_timing::fast();
    // Set after choosing the preset, so the twr2000 cases add a write cycle to real timing.
    timing.twr_us = c.twr_us;
    start(1, c.read_bytes, timing);

    const std::vector<uint8_t> image = sample_image(0x3C);
    int32_t failed_steps = -1;
    const std::vector<uint8_t> read_back = write_and_read_back(1, image, failed_steps);
    // Both the slave's stored image and the read-back are checked, so a write fault cannot hide
    // behind a matching read fault.
    EXPECT_EQ(segment->slave(1).eeprom(), image);
    EXPECT_EQ(read_back, image);
    EXPECT_EQ(failed_steps, 0);
    // NACKed commands do not count as writes: 1024 words means each word was stored exactly once.
    EXPECT_EQ(segment->counters().eeprom_words_written, uint64_t{IMAGE_BYTES / 2});
}

TEST_F(sii_sim_test, write_cycle_is_carried_by_the_nack_retry) {
    sim_timing timing = sim_timing::real();
    timing.twr_us = 2000;
    start(1, 8, timing);
    // Two words in a row: the second command falls into the first word's write cycle.
    EXPECT_EQ(sii_write_word(context, 0, 10, 0x1234, TIMEOUT_US), 1);
    // Snapshot taken between the words, so the difference counts only the second word's commands.
    const uint64_t commands_before = segment->counters().eeprom_commands;
    EXPECT_EQ(sii_write_word(context, 0, 11, 0x5678, TIMEOUT_US), 1);
    EXPECT_GT(segment->counters().eeprom_commands - commands_before, 1u);  // NACKed first
    // An 8-byte read at word 10 returns words 10 to 13 low word first: 0x1234, 0x5678, then two
    // unwritten 0xFFFF words, giving 0xFFFF'FFFF'5678'1234.
    EXPECT_EQ(sii_read_block(context, 0, 10, TIMEOUT_US), 0xFFFF'FFFF'5678'1234ull);
}

TEST_F(sii_sim_test, only_the_addressed_slave_is_written) {
    // Three slaves with slave 2 in the middle, so writes leaking to a neighbour on either side
    // would show.
    start(3, 8, sim_timing::fast());
    const std::vector<uint8_t> image = sample_image(0x81);
    int32_t failed_steps = -1;
    EXPECT_EQ(write_and_read_back(2, image, failed_steps), image);
    EXPECT_EQ(failed_steps, 0);
    EXPECT_EQ(segment->slave(2).eeprom(), image);
    // The untouched slaves must still hold the all-0xFF contents they started with.
    const std::vector<uint8_t> blank(IMAGE_BYTES, 0xFF);
    EXPECT_EQ(segment->slave(1).eeprom(), blank);
    EXPECT_EQ(segment->slave(3).eeprom(), blank);
}

// A slave that stops answering: nothing is reported idle, every read step is a known failure.
struct silent_case {
    const char* name;
    sim_silence silence;
};
std::ostream& operator<<(std::ostream& out, const silent_case& c) {
    return out << c.name;
}

class sii_sim_silent : public sii_sim_test, public testing::WithParamInterface<silent_case> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_sim_silent,
                         testing::Values(silent_case{"frames_lost", sim_silence::frames_lost},
                                         silent_case{"not_processing",
                                                     sim_silence::not_processing}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(sii_sim_silent, words_fail_and_read_steps_are_counted_as_failed) {
    start(1, 8, sim_timing::fast());
    sim_faults faults;
    faults.silent_slave = 1;
    // Silent from the first frame, so no datagram to this slave is ever answered.
    faults.silent_after_frame = 0;
    faults.silence = GetParam().silence;
    segment->set_faults(faults);

    uint16_t status = 0xFFFF;
    EXPECT_EQ(sii_wait_idle(context, 0, status, TIMEOUT_US), 0);
    // Status 0 marks an unanswered poll: the wait neither reports idle nor keeps a stale value.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sii_write_word(context, 0, 0, 0x1234, TIMEOUT_US), 0);
    uint64_t value = 0xDEAD;
    EXPECT_FALSE(sii_read_block_checked(context, 0, 0, TIMEOUT_US, value));
    EXPECT_EQ(value, 0u);

    std::vector<uint8_t> read_back(256, 0xEE);
    // 256 bytes of 0xEE around a 128-byte range: read_back[128] keeping 0xEE shows the failed
    // steps wrote nothing past the range.
    sii_range_target destination{read_back.data(), 256, 0};
    EXPECT_EQ(sii_read_range(context, 1, 0, 128, destination), 1);
    // No status answer: the step is 4 bytes, and every one of the 32 steps failed.
    EXPECT_EQ(destination.failed_steps, 32);
    EXPECT_TRUE(
        std::all_of(read_back.begin(), read_back.begin() + 128, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(read_back[128], 0xEE);
    // Zero commands: each operation stopped at its failed idle wait, before any command went out.
    EXPECT_EQ(segment->counters().eeprom_commands, 0u);
}

}  // namespace
