// Range transfers against a scripted slave controller: refusals, steps, word alignment, bounds.
#include "sii_range.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_esc.h"

namespace {

using enum sii_access;

// Fill byte for the image, so any byte a range leaves unstored still reads 0xA5 afterwards.
constexpr uint8_t IMAGE_FILL = 0xA5;
// Pattern placed in the bytes just past the image's end; guard_intact() checks that no range
// stored anything there.
constexpr uint8_t GUARD = 0xC3;
constexpr size_t GUARD_BYTES = 16;

// Fixture shared by every test below: it sets up a scripted EEPROM, a filled image buffer with a
// guard tail, and helpers that decode the datagrams sent.
class sii_range_test : public scripted_esc_test {
  protected:
    sii_range_test() {
        // With two slaves counted, slaves 1 and 2 are valid addresses; the refusal cases lower
        // this count to 0 or address slave 3.
        slaves_found = 2;
        // Each EEPROM byte gets i * 7 + 1 (byte 0 = 1, byte 1 = 8, byte 37 = 260 mod 256 = 4), so
        // a step stored at the wrong offset shows up as a mismatch.
        for (size_t i = 0; i < esc.eeprom.size(); ++i)
            esc.eeprom[i] = static_cast<uint8_t>(i * 7 + 1);
        set_image_size(32768);
    }
    // A fresh image of `size` bytes filled with IMAGE_FILL, followed by guard bytes.
    void set_image_size(int32_t size) {
        // The buffer holds size + 16 bytes; the fill is written first and the tail from `size`
        // onward is then overwritten with GUARD.
        buffer.assign(static_cast<size_t>(size) + GUARD_BYTES, IMAGE_FILL);
        std::fill(buffer.begin() + size, buffer.end(), GUARD);
        // The size given here is the bound the range checks use: a 256-byte image refuses start
        // 128, length 129.
        target = {buffer.data(), size, -1};
    }
    bool guard_intact() const {
        return std::all_of(buffer.end() - GUARD_BYTES, buffer.end(),
                           [](uint8_t b) { return b == GUARD; });
    }
    // Word addresses of the commands sent, in order.
    std::vector<uint32_t> command_addresses() const {
        std::vector<uint32_t> addresses;
        for (const auto& d : esc.of(command)) {
            addresses.push_back(ecat_get_u16(d.data.data(), d.data.size(), 2));
        }
        return addresses;
    }

    std::vector<uint8_t> buffer;
    sii_range_target target{};
};

// Refused ranges: result 0, no datagram, image unchanged.
struct refusal_case {
    const char* name;
    bool read;
    int32_t slaves_found;
    int32_t slave;
    int32_t start;
    int32_t length;
};
// Printing only the name makes GoogleTest show the case's name instead of a byte dump of the
// struct.
std::ostream& operator<<(std::ostream& out, const refusal_case& c) {
    return out << c.name;
}

class sii_range_refusal : public sii_range_test,
                          public testing::WithParamInterface<refusal_case> {};

// Worked bounds: 32640 + 129 = 32769 and 0 + 32769 pass the 32768-byte image, INT32_MAX - 3 + 8
// overflows int32_t, and negative or odd read starts are refused even when the length is 0.
INSTANTIATE_TEST_SUITE_P(
    cases, sii_range_refusal,
    testing::Values(refusal_case{"read_slave_0", true, 2, 0, 0, 128},
                    refusal_case{"write_slave_0", false, 2, 0, 0, 128},
                    refusal_case{"read_negative_slave", true, 2, -1, 0, 128},
                    refusal_case{"write_slave_above_count", false, 2, 3, 0, 128},
                    refusal_case{"read_no_slaves_counted", true, 0, 1, 0, 128},
                    refusal_case{"write_no_slaves_counted", false, 0, 1, 0, 2},
                    refusal_case{"read_ends_at_32769", true, 2, 1, 32640, 129},
                    refusal_case{"write_ends_at_32769", false, 2, 1, 0, 32769},
                    refusal_case{"read_negative_start", true, 2, 1, -8, 16},
                    refusal_case{"write_negative_start", false, 2, 1, -2, 4},
                    refusal_case{"write_negative_start_length_0", false, 2, 1, -1, 0},
                    refusal_case{"read_odd_start", true, 2, 1, 1, 8},
                    refusal_case{"read_odd_start_length_0", true, 2, 1, 127, 0},
                    refusal_case{"read_sum_overflows", true, 2, 1, INT32_MAX - 3, 8},
                    refusal_case{"write_sum_overflows", false, 2, 1, INT32_MAX, INT32_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(sii_range_refusal, returns_0_without_a_datagram) {
    const refusal_case c = GetParam();
    slaves_found = c.slaves_found;
    // sii_write_range takes the length before the start, the reverse of sii_read_range.
    const int result = c.read ? sii_read_range(context, c.slave, c.start, c.length, target)
                              : sii_write_range(context, c.slave, c.length, c.start, target);
    EXPECT_EQ(result, 0);
    // A refusal must happen before any datagram is queued, including the configuration writes.
    EXPECT_TRUE(wire->sent.empty());
    // Only the 32768 image bytes are checked, because the constructor set that size.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 32768,
                            [](uint8_t b) { return b == IMAGE_FILL; }));
}

TEST_F(sii_range_test, smaller_image_limits_the_range) {
    set_image_size(256);
    // With a 256-byte image, 128 + 129 = 257 and a 257-byte write both pass its end; 128 + 128 =
    // 256 ends exactly on it.
    EXPECT_EQ(sii_read_range(context, 1, 128, 129, target), 0);
    EXPECT_EQ(sii_write_range(context, 1, 257, 0, target), 0);
    EXPECT_TRUE(wire->sent.empty());
    EXPECT_EQ(sii_read_range(context, 1, 128, 128, target), 1);
    // The accepted read ends at 256, so the guard starting at byte 256 must stay untouched.
    EXPECT_TRUE(guard_intact());
}

TEST_F(sii_range_test, read_ending_exactly_at_32768_is_accepted) {
    EXPECT_EQ(sii_read_range(context, 1, 32640, 128, target), 1);
    // 128 bytes in 16 commands means 8-byte steps under the controller's default status.
    EXPECT_EQ(esc.count(command), 16);
    EXPECT_TRUE(
        std::equal(buffer.begin() + 32640, buffer.begin() + 32768, esc.eeprom.begin() + 32640));
    EXPECT_TRUE(guard_intact());
}

TEST_F(sii_range_test, write_ending_exactly_at_32768_is_accepted) {
    buffer[32766] = 0x12;
    buffer[32767] = 0x34;
    EXPECT_EQ(sii_write_range(context, 1, 2, 32766, target), 1);
    // A 2-byte write at byte 32766 goes to word 32766 / 2 = 16383, the last word of a 32768-byte
    // image.
    EXPECT_EQ(command_addresses(), (std::vector<uint32_t>{16383}));
    EXPECT_EQ(esc.eeprom[32766], 0x12);
    EXPECT_EQ(esc.eeprom[32767], 0x34);
}

// Every accepted range first hands the EEPROM to the EtherCAT side: 0x02, then 0x00 at 0x0500.
TEST_F(sii_range_test, length_0_read_sends_the_configuration_writes_and_the_status_read) {
    EXPECT_EQ(sii_read_range(context, 1, 0, 0, target), 1);
    // Even a 0-byte read makes the status read that picks its step size; the write in the next
    // test has no step size to pick and skips it.
    EXPECT_EQ(esc.accesses(), (std::vector{configuration_write, configuration_write, status_read}));
    EXPECT_EQ(esc.log[0].data, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(esc.log[1].data, (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(target.failed_steps, 0);
}

TEST_F(sii_range_test, length_0_write_sends_only_the_configuration_writes) {
    EXPECT_EQ(sii_write_range(context, 1, 0, 0, target), 1);
    EXPECT_EQ(esc.accesses(), (std::vector{configuration_write, configuration_write}));
    EXPECT_EQ(esc.log[0].data, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(esc.log[1].data, (std::vector<uint8_t>{0x00}));
}

// Slave n is addressed as ADP 1 - n in every datagram.
class sii_range_slave : public sii_range_test,
                        public testing::WithParamInterface<std::tuple<int32_t, uint16_t>> {};

// ADP is 1 - n taken as uint16_t: slave 1 gives 0, slave 2 gives 0xFFFF and slave 3 gives 0xFFFE.
INSTANTIATE_TEST_SUITE_P(cases, sii_range_slave,
                         testing::Values(std::tuple{1, uint16_t{0x0000}},
                                         std::tuple{2, uint16_t{0xFFFF}},
                                         std::tuple{3, uint16_t{0xFFFE}}));

TEST_P(sii_range_slave, every_datagram_uses_the_auto_increment_address) {
    const auto [slave, adp] = GetParam();
    // Three slaves are counted so that slave 3 is accepted.
    slaves_found = 3;
    EXPECT_EQ(sii_read_range(context, slave, 0, 8, target), 1);
    EXPECT_EQ(sii_write_range(context, slave, 2, 0, target), 1);
    ASSERT_FALSE(esc.log.empty());
    for (const auto& d : esc.log)
        EXPECT_EQ(d.adp, adp);
}

// The read step follows the read-size bit of the range's status read.
struct block_count_case {
    // Status returned by every status read, with the read-size bit set or clear.
    uint16_t status;
    // Commands expected for 128 bytes: 128 / 8 = 16 or 128 / 4 = 32.
    int blocks;
    // Word addresses advance by half the step in bytes: 8-byte steps give 0, 4, 8, and 4-byte
    // steps give 0, 2, 4.
    uint32_t address_step;
};

class sii_range_read_steps : public sii_range_test,
                             public testing::WithParamInterface<block_count_case> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_range_read_steps,
                         testing::Values(block_count_case{SII_STATUS_READ_SIZE_8, 16, 4},
                                         block_count_case{0x0000, 32, 2}));

TEST_P(sii_range_read_steps, reads_128_bytes_in_whole_steps) {
    const block_count_case c = GetParam();
    esc.idle_status = c.status;
    EXPECT_EQ(sii_read_range(context, 1, 0, 128, target), 1);
    std::vector<uint32_t> expected;
    for (int i = 0; i < c.blocks; ++i)
        expected.push_back(static_cast<uint32_t>(i) * c.address_step);
    EXPECT_EQ(command_addresses(), expected);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 128, esc.eeprom.begin()));
    // 128 is a whole number of steps either way, so byte 128 is never stored.
    EXPECT_EQ(buffer[128], IMAGE_FILL);
    EXPECT_EQ(target.failed_steps, 0);
}

TEST_F(sii_range_test, step_8_with_4_byte_reads_stores_the_upper_half_of_each_step_as_zeros) {
    // status_words is used up by the range's first status read; every later status read returns
    // idle_status.
    esc.status_words = {SII_STATUS_READ_SIZE_8};  // the range's status read
    esc.idle_status = 0x0000;                     // every block read delivers 4 bytes
    EXPECT_EQ(sii_read_range(context, 1, 0, 32, target), 1);
    EXPECT_EQ(esc.count(command), 4);
    for (size_t b = 0; b < 32; ++b) {
        // With 8-byte steps that each deliver 4 bytes, bytes 0-3 of each step come from the EEPROM
        // and bytes 4-7 are zero, so 32 bytes take 32 / 8 = 4 commands.
        EXPECT_EQ(buffer[b], b % 8 < 4 ? esc.eeprom[b] : 0) << "byte " << b;
    }
}

TEST_F(sii_range_test, step_4_with_8_byte_reads_drops_the_upper_half_of_each_value) {
    esc.status_words = {0x0000};  // the range's status read selects 4-byte steps
    esc.idle_status = SII_STATUS_READ_SIZE_8;
    EXPECT_EQ(sii_read_range(context, 1, 0, 32, target), 1);
    // 4-byte steps over 32 bytes take 8 commands; only the lower 4 bytes of each 8-byte value are
    // stored, so byte 32 keeps the fill.
    EXPECT_EQ(esc.count(command), 8);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 32, esc.eeprom.begin()));
    EXPECT_EQ(buffer[32], IMAGE_FILL);
}

TEST_F(sii_range_test, failed_status_read_selects_4_byte_steps) {
    esc.wkc_script[status_read] = {NO_REPLY, NO_REPLY, NO_REPLY};  // one 6000 µs status read
    EXPECT_EQ(sii_read_range(context, 1, 0, 16, target), 1);
    // The unanswered status read leaves the read-size bit unknown, and the range falls back to
    // 4-byte steps: 16 bytes at word addresses 0, 2, 4 and 6.
    EXPECT_EQ(command_addresses(), (std::vector<uint32_t>{0, 2, 4, 6}));
}

TEST_F(sii_range_test, length_not_a_multiple_of_the_step_stores_the_whole_last_step) {
    EXPECT_EQ(sii_read_range(context, 1, 0, 10, target), 1);
    // 10 bytes with 8-byte steps need two steps at words 0 and 4; the second stores bytes 8-15 in
    // full, past the requested 10.
    EXPECT_EQ(command_addresses(), (std::vector<uint32_t>{0, 4}));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 16, esc.eeprom.begin()));
    EXPECT_EQ(buffer[16], IMAGE_FILL);
}

// A last step that would pass the image's end stores only the bytes inside it.
struct image_end_case {
    int32_t image_size;
    int32_t start;
    int32_t length;
    uint16_t status;
};

class sii_range_image_end : public sii_range_test,
                            public testing::WithParamInterface<image_end_case> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_range_image_end,
                         testing::Values(image_end_case{32768, 32764, 4, SII_STATUS_READ_SIZE_8},
                                         image_end_case{32768, 32762, 6, SII_STATUS_READ_SIZE_8},
                                         image_end_case{32768, 32766, 2, 0x0000},
                                         image_end_case{100, 96, 4, SII_STATUS_READ_SIZE_8},
                                         image_end_case{102, 98, 3, 0x0000},
                                         image_end_case{101, 96, 4, SII_STATUS_READ_SIZE_8}));

TEST_P(sii_range_image_end, stores_nothing_past_the_image) {
    const image_end_case c = GetParam();
    set_image_size(c.image_size);
    esc.idle_status = c.status;
    EXPECT_EQ(sii_read_range(context, 1, c.start, c.length, target), 1);
    // Every case fits in a single step, so exactly one command goes out.
    EXPECT_EQ(esc.count(command), 1);
    EXPECT_TRUE(guard_intact());
    // The image size is rounded down to even: for the 101-byte image bytes 96-99 are compared and
    // byte 100 is not.
    const int32_t end = c.image_size & ~1;
    for (int32_t b = c.start; b < end; ++b)
        EXPECT_EQ(buffer[b], esc.eeprom[b]) << "byte " << b;
}

// A failed read is known: the range counts the steps that were stored as zeros.
TEST_F(sii_range_test, failed_steps_are_counted_and_stored_as_zeros) {
    // Second and fourth steps: all four data reads fail.
    esc.wkc_script[data_read] = {1, 0, 0, 0, 0, 1, NO_REPLY, 0, 0, 0};
    // 40 bytes in 8-byte steps are five steps; the script answers step 1, fails steps 2 and 4 four
    // times each (one as NO_REPLY), and step 5 reads past the script's end.
    EXPECT_EQ(sii_read_range(context, 1, 0, 40, target), 1);
    EXPECT_EQ(target.failed_steps, 2);
    for (size_t b = 0; b < 40; ++b) {
        // Bytes 8-15 and 24-31 belong to the two failed steps and must be zero.
        const bool failed = (b >= 8 && b < 16) || (b >= 24 && b < 32);
        EXPECT_EQ(buffer[b], failed ? 0 : esc.eeprom[b]) << "byte " << b;
    }
}

// A step whose read command got no reply in any attempt stores what EEPROM Data delivered (here
// the previous step's bytes) and counts as failed: nothing vouches for those bytes.
TEST_F(sii_range_test, step_with_an_unanswered_read_command_counts_as_failed) {
    // The first step's command is answered; all four attempts for the second step's command get no
    // reply, and the third step is answered again.
    esc.wkc_script[command] = {1, NO_REPLY, NO_REPLY, NO_REPLY, NO_REPLY};
    EXPECT_EQ(sii_read_range(context, 1, 0, 24, target), 1);
    EXPECT_EQ(target.failed_steps, 1);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 8, esc.eeprom.begin()));
    // The second step stores the first step's bytes, because EEPROM Data still holds them.
    EXPECT_TRUE(std::equal(buffer.begin() + 8, buffer.begin() + 16, esc.eeprom.begin()));
    EXPECT_TRUE(std::equal(buffer.begin() + 16, buffer.begin() + 24, esc.eeprom.begin() + 16));
}

TEST_F(sii_range_test, reading_zeros_is_no_failed_step_and_each_read_starts_counting_anew) {
    // The busy bit never clears, so each step is counted as failed before its command is sent: two
    // steps for 16 bytes and no command.
    esc.idle_status = SII_STATUS_BUSY | SII_STATUS_READ_SIZE_8;  // every wait ends busy
    EXPECT_EQ(sii_read_range(context, 1, 0, 16, target), 1);
    EXPECT_EQ(target.failed_steps, 2);
    EXPECT_EQ(esc.count(command), 0);

    std::fill(esc.eeprom.begin(), esc.eeprom.end(), 0);
    esc.idle_status = SII_STATUS_READ_SIZE_8;
    // All-zero EEPROM data is a valid read, and the count drops from 2 back to 0, so it is reset
    // at the start of each accepted read.
    EXPECT_EQ(sii_read_range(context, 1, 0, 16, target), 1);
    EXPECT_EQ(target.failed_steps, 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 16, [](uint8_t b) { return b == 0; }));

    // Slave 0 is refused here, with the count still at 0 afterwards.
    EXPECT_EQ(sii_read_range(context, 0, 0, 16, target), 0);
    EXPECT_EQ(target.failed_steps, 0);
}

TEST_F(sii_range_test, write_start_0_length_5_writes_words_0_1_2) {
    for (uint8_t i = 0; i < 8; ++i)
        buffer[i] = static_cast<uint8_t>(0x10 + i);
    EXPECT_EQ(sii_write_range(context, 1, 5, 0, target), 1);
    // Five bytes from start 0 take (5 + 1) / 2 = 3 words; word 2 also carries image byte 5, which
    // is outside the range.
    EXPECT_EQ(command_addresses(), (std::vector<uint32_t>{0, 1, 2}));
    const auto data = esc.of(data_write);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].data, (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_EQ(data[1].data, (std::vector<uint8_t>{0x12, 0x13}));
    EXPECT_EQ(data[2].data, (std::vector<uint8_t>{0x14, 0x15}));  // carries image byte 5
}

// Words are written whole: which EEPROM bytes an odd or even start and length reach.
struct alignment_case {
    int32_t start;
    int32_t length;
    int32_t first_byte;  // first EEPROM byte written
    int32_t last_byte;   // last EEPROM byte written
};

class sii_range_write_alignment : public sii_range_test,
                                  public testing::WithParamInterface<alignment_case> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_range_write_alignment,
                         testing::Values(alignment_case{10, 6, 10, 15},  // even, even
                                         alignment_case{10, 5, 10, 15},  // even, odd
                                         alignment_case{11, 6, 10, 15},  // odd, even
                                         alignment_case{11, 5, 10, 15},  // odd, odd
                                         alignment_case{11, 4, 10, 13},  // odd, even
                                         alignment_case{0, 1, 0, 1}, alignment_case{1, 1, 0, 1}));

TEST_P(sii_range_write_alignment, writes_the_aligned_words_holding_each_byte) {
    const alignment_case c = GetParam();
    // Distinct image bytes 0x80 + i make any byte written from the wrong image offset visible.
    for (size_t i = 0; i < 64; ++i)
        buffer[i] = static_cast<uint8_t>(0x80 + i);
    const std::vector<uint8_t> before = esc.eeprom;
    EXPECT_EQ(sii_write_range(context, 1, c.length, c.start, target), 1);
    for (int32_t b = 0; b < 64; ++b) {
        const bool written = b >= c.first_byte && b <= c.last_byte;
        EXPECT_EQ(esc.eeprom[b], written ? buffer[b] : before[b]) << "byte " << b;
    }
    // Each word written takes one command, so the count is the written byte span divided by 2.
    EXPECT_EQ(esc.count(command), (c.last_byte - c.first_byte + 1) / 2);
}

// Standard output is flushed after every 100th word written: text printed before the write but
// not yet flushed reaches the file behind standard output only once 100 words went out.
TEST_F(sii_range_test, standard_output_is_flushed_after_the_100th_word) {
    esc.commands_max = 1000;
    // 99 words must leave the text unflushed and 100 words must flush it, which pins the flush to
    // the 100th word.
    for (const int32_t words : {99, 100}) {
        const std::string path = testing::TempDir() + "quorvel_flush_" + std::to_string(words);
        // Flush first so output already queued does not land in the temporary file.
        std::fflush(stdout);
        // Keep a copy of the real standard output descriptor so it can be restored after the
        // redirect.
        const int saved = dup(STDOUT_FILENO);
        const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(file, 0);
        dup2(file, STDOUT_FILENO);
        std::printf("unflushed");  // no line end: stays in the stream's buffer
        EXPECT_EQ(sii_write_range(context, 1, words * 2, 0, target), 1);
        // A non-empty file means the stream buffer was flushed while the write was running.
        const bool flushed = std::filesystem::file_size(path) > 0;
        // Flush again before restoring, so the pending text goes to the temporary file and not to
        // the real output.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(file);
        std::remove(path.c_str());
        EXPECT_EQ(flushed, words == 100) << words << " words";
    }
}

TEST_F(sii_range_test, failed_words_are_passed_over) {
    for (size_t i = 0; i < 6; ++i)
        buffer[i] = static_cast<uint8_t>(0x40 + i);
    // The second word's command is taken by no slave in any of its attempts.
    esc.wkc_script[command] = {1, 0, 0, 0, 0, 1};
    // The script answers word 0, gives word 1 a work counter of 0 in all four attempts, and
    // answers word 2 again.
    const std::vector<uint8_t> before = esc.eeprom;
    // The write still returns 1 even though one word failed.
    EXPECT_EQ(sii_write_range(context, 1, 6, 0, target), 1);
    EXPECT_EQ(esc.eeprom[0], 0x40);
    // Bytes 2 and 3 keep their old EEPROM values, and the words on either side are written anyway.
    EXPECT_EQ(esc.eeprom[2], before[2]);
    EXPECT_EQ(esc.eeprom[3], before[3]);
    EXPECT_EQ(esc.eeprom[4], 0x44);
    EXPECT_EQ(esc.eeprom[5], 0x45);
}

}  // namespace
