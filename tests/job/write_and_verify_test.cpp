// The write-and-verify sequence against the simulated segment: file lengths and Size words, what
// is compared, and no verdict on data that was never read.
#include <gtest/gtest.h>

#include <algorithm>

#include "job_fixture.h"
#include "sii_register.h"
#include "sim_segment.h"

namespace {

// An EEPROM content of `length` zero bytes with the given Size word, and one marker byte.
std::vector<uint8_t> zeros_with(size_t length, uint16_t size_word, size_t marker_offset = 0,
                                uint8_t marker = 0) {
    std::vector<uint8_t> content(length, 0);
    content[124] = static_cast<uint8_t>(size_word & 0xFF);
    content[125] = static_cast<uint8_t>(size_word >> 8);
    if (marker_offset != 0)
        content[marker_offset] = marker;
    return content;
}

struct check_context {
    const std::vector<uint8_t>& file;
    const sim_segment& segment;
    const recording_log& log;
};

std::vector<uint8_t> front(const std::vector<uint8_t>& bytes, size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

struct write_case {
    const char* name;
    size_t file_length;
    uint16_t size_word;                        // put into the file where it reaches bytes 124-125
    const char* options;                       // of the simulated segment
    std::vector<uint8_t> (*initial_eeprom)();  // nullptr: blank (0xFF)
    job_outcome expected;
    void (*check)(const check_context&);
};

const write_case write_cases[] = {
    {"ExactlyN", 2048, 15, "timing=fast", nullptr, job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), c.file); }},
    {"ExactlyNWithFourByteReads", 2048, 15, "timing=fast,read=4", nullptr, job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), c.file); }},
    {"ExactlyNWithRealTiming", 2048, 15, "", nullptr, job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), c.file); }},
    // EEPROMs with a long write cycle: every word's first commands fall into the previous word's
    // cycle and go unacknowledged; the repetition waits the cycle out.
    {"WriteCycle5ms", 2048, 15, "twr=5000", nullptr, job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), c.file); }},
    {"WriteCycle10msFourByteReads", 2048, 15, "twr=10000,read=4", nullptr, job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), c.file); }},
    // Bytes from n on are written too, though not compared.
    {"LongerThanN", 4096, 15, "timing=fast,size=4096", nullptr, job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), c.file); }},
    // Bytes L to n-1 are compared although not written: a blank EEPROM there differs from the
    // reference's zeros ...
    {"ShorterThanNOnBlankEeprom", 1024, 15, "timing=fast", nullptr, job_outcome::verify_failed,
     [](const check_context& c) {
         const auto& eeprom = c.segment.slave(1).eeprom();
         EXPECT_EQ(front(eeprom, 1024), c.file);
         EXPECT_TRUE(
             std::all_of(eeprom.begin() + 1024, eeprom.end(), [](uint8_t b) { return b == 0xFF; }));
     }},
    // ... while an EEPROM holding zeros there agrees with it.
    {"ShorterThanNOnZeroedEeprom", 1024, 15, "timing=fast",
     [] { return std::vector<uint8_t>(2048, 0); }, job_outcome::verified, nullptr},
    // A file of 124 bytes or fewer leaves the Size word as the EEPROM held it: here 15, so the
    // read-back reaches byte 1000; the reference's zero at byte 124 differs from that 15.
    {"UpTo124BytesTakesNFromTheEepromsSizeWord", 100, 0, "timing=fast",
     [] { return zeros_with(2048, 15, 1000, 0xAA); }, job_outcome::verify_failed,
     [](const check_context&) { EXPECT_EQ(image_work[1000], 0xAA); }},
    {"UpTo124BytesOnSizeWord0ReadsOnlyTheHeader", 124, 0, "timing=fast",
     [] { return zeros_with(2048, 0, 1000, 0xAA); }, job_outcome::verified,
     [](const check_context&) { EXPECT_EQ(image_work[1000], 0x00); }},
    // Size word 0: n = 128, one read only (the blank bytes after the header are never read).
    {"SizeWord0", 128, 0, "timing=fast", nullptr, job_outcome::verified,
     [](const check_context&) { EXPECT_EQ(image_work[128], 0x00); }},
    {"SizeWord255", 32768, 255, "timing=fast,size=32768", nullptr, job_outcome::verified,
     [](const check_context& c) {
         EXPECT_EQ(c.segment.slave(1).eeprom(), c.file);
         EXPECT_EQ(0, std::memcmp(image_work, c.file.data(), 32768));
     }},
    {"SizeWord0xFFFFIsCapped", 32768, 0xFFFF, "timing=fast,size=32768", nullptr,
     job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), c.file); }},
    // An empty file is no error: nothing is written, identity from the (fresh) work image.
    {"EmptyFile", 0, 0, "timing=fast", [] { return std::vector<uint8_t>(2048, 0); },
     job_outcome::verified,
     [](const check_context& c) {
         EXPECT_EQ(c.segment.counters().eeprom_words_written, 0u);
         ASSERT_EQ(c.log.updates.size(), 6u);
         EXPECT_NE(c.log.updates[2].text.find(identity_lines(0, 0, 0, 0) + "Writing...\r\n"),
                   std::string::npos);
     }},
    // An odd length: the last word carries the work image's byte L (zero here) as its high byte.
    {"OddLength", 2047, 15, "timing=fast", nullptr, job_outcome::verified,
     [](const check_context& c) {
         const auto& eeprom = c.segment.slave(1).eeprom();
         EXPECT_EQ(front(eeprom, 2047), c.file);
         EXPECT_EQ(eeprom[2047], 0x00);
     }},
    // Only the first 32768 bytes of a longer file are loaded, written and compared.
    {"LongerThan32768Bytes", 40000, 255, "timing=fast,size=32768", nullptr, job_outcome::verified,
     [](const check_context& c) { EXPECT_EQ(c.segment.slave(1).eeprom(), front(c.file, 32768)); }},
};

void PrintTo(const write_case& c, std::ostream* out) {
    *out << c.name;
}

class WriteAndVerifyTest : public JobTest, public ::testing::WithParamInterface<write_case> {};

TEST_P(WriteAndVerifyTest, WritesReadsBackAndGivesTheVerdict) {
    const write_case& c = GetParam();
    std::string options = c.options;
    if (c.initial_eeprom != nullptr) {
        if (!options.empty())
            options += ",";
        options += "eeprom=" + write_file("initial.bin", c.initial_eeprom());
    }
    const std::vector<uint8_t> file = make_image(c.file_length, c.size_word);
    const std::string file_path = write_file("image.bin", file);
    const std::string adapter = options.empty() ? "sim" : "sim:" + options;

    recording_log log;
    job_outcome outcome = job_outcome::refused;
    ASSERT_TRUE(run_programming_job(adapter.c_str(), file_path.c_str(), log, outcome));
    EXPECT_EQ(outcome, c.expected);
    ASSERT_FALSE(log.updates.empty());
    EXPECT_TRUE(log.final_text().ends_with(
        std::string(c.expected == job_outcome::verified ? VERDICT_OK : VERDICT_FAILED) + END))
        << log.updates.back();
    const auto segment = sim_last_opened_segment();
    ASSERT_NE(segment, nullptr);
    if (c.check != nullptr)
        c.check({file, *segment, log});
}

INSTANTIATE_TEST_SUITE_P(Files, WriteAndVerifyTest, ::testing::ValuesIn(write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A slave whose EEPROM never acknowledges: every word and every read step gives up once its
// repetition window has passed, so the job ends in bounded time with the verification failure.
TEST_F(JobTest, NeverAcknowledgingEepromEndsEachWordWithinItsBoundAndFailsTheVerify) {
    sim_set_open_hook([](sim_segment& segment) {
        sim_faults faults;
        faults.nack_burst = 1.0;  // every command ends with the acknowledge error
        segment.set_faults(faults);
    });
    constexpr int words = 128;
    const std::string file = write_file("image.bin", make_image(2 * words, 1));
    recording_log log;
    job_outcome outcome = job_outcome::refused;
    ASSERT_TRUE(run_programming_job("sim", file.c_str(), log, outcome));
    EXPECT_EQ(outcome, job_outcome::verify_failed);
    EXPECT_TRUE(log.final_text().ends_with(std::string(VERDICT_FAILED) + END));
    EXPECT_EQ(sim_last_opened_segment()->counters().eeprom_words_written, 0u);

    // Per word: the window, and at most one more command cycle with its waits.
    const double window_ms = SII_NACK_WINDOW_US / 1000.0;
    const double write_ms = stage_ms(log.final_text(), "write");
    EXPECT_GE(write_ms, words * window_ms);
    EXPECT_LE(write_ms, words * (window_ms + 3.0));
    // The header reads back as zeros (failed steps), whose Size word 0 ends the read at 128 bytes.
    constexpr int read_steps = 128 / 8;
    const double read_ms = stage_ms(log.final_text(), "read");
    EXPECT_GE(read_ms, read_steps * window_ms);
    EXPECT_LE(read_ms, read_steps * (window_ms + 3.0));
}

// The EEPROM changes while "Reading..." is shown (before the read-back): a change beyond n is not
// compared, one below n is.
struct change_case {
    const char* name;
    size_t offset;
    job_outcome expected;
};

void PrintTo(const change_case& c, std::ostream* out) {
    *out << c.name;
}

class CompareRangeTest : public JobTest, public ::testing::WithParamInterface<change_case> {};

TEST_P(CompareRangeTest, OnlyTheFirstNBytesAreCompared) {
    const std::string file = write_file("image.bin", make_image(4096, 15));  // n = 2048
    recording_log log;
    log.on_pump = [&log, offset = GetParam().offset] {
        if (log.updates.size() == 4 && log.updates.back().pumps == 1) {
            sim_last_opened_segment()->slave(1).eeprom()[offset] ^= 0x10;
        }
    };
    job_outcome outcome = job_outcome::refused;
    ASSERT_TRUE(run_programming_job("sim:timing=fast,size=4096", file.c_str(), log, outcome));
    EXPECT_EQ(outcome, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, CompareRangeTest,
    ::testing::Values(change_case{"FirstByteBeyondN", 2048, job_outcome::verified},
                      change_case{"LastByte", 4095, job_outcome::verified},
                      change_case{"LastByteBelowN", 2047, job_outcome::verify_failed},
                      change_case{"FirstByte", 0, job_outcome::verify_failed}),
    [](const auto& info) { return std::string(info.param.name); });

// No verdict on unread data: a read step that failed is stored as zeros, and zeros in the file
// would match them. Such a read-back never gives "OK.".
struct silence_case {
    const char* name;
    size_t image_length;
    uint16_t size_word;
    int frames_before_end;  // the slave falls silent this many frames before a clean job's end;
                            // -1: right after the slave count
};

void PrintTo(const silence_case& c, std::ostream* out) {
    *out << c.name;
}

class UnreadDataTest : public JobTest, public ::testing::WithParamInterface<silence_case> {
  protected:
    // Runs the job on an image of zeros (but its Size word), with slave 1 silent after `after`
    // frames (0: never). Returns the outcome; `frames` gets the frames the segment saw.
    job_outcome run_zero_image(uint64_t after, uint64_t& frames) {
        const silence_case& c = GetParam();
        const std::string file = write_file("zeros.bin", zeros_with(c.image_length, c.size_word));
        sim_set_open_hook([after](sim_segment& segment) {
            sim_faults faults;
            faults.silent_slave = after == 0 ? 0 : 1;
            faults.silent_after_frame = after;
            segment.set_faults(faults);
        });
        std::memset(image_work, 0, sizeof image_work);
        std::memset(image_reference, 0, sizeof image_reference);
        recording_log log;
        job_outcome outcome = job_outcome::refused;
        EXPECT_TRUE(run_programming_job("sim:timing=fast", file.c_str(), log, outcome));
        frames = sim_last_opened_segment()->counters().frames_seen;
        return outcome;
    }
};

TEST_P(UnreadDataTest, FailedReadStepsGiveAttentionEvenWhenTheBytesMatch) {
    const silence_case& c = GetParam();
    uint64_t clean_frames = 0;
    ASSERT_EQ(run_zero_image(0, clean_frames), job_outcome::verified);  // the same job, healthy

    const uint64_t after =
        c.frames_before_end < 0 ? 1 : clean_frames - static_cast<uint64_t>(c.frames_before_end);
    uint64_t frames = 0;
    EXPECT_EQ(run_zero_image(after, frames), job_outcome::verify_failed);
    // The bytes compared agree: only the failed reads make this a failure.
    const int32_t n = image_eeprom_size();
    EXPECT_EQ(0, std::memcmp(image_work, image_reference, static_cast<size_t>(n)));
}

INSTANTIATE_TEST_SUITE_P(Silences, UnreadDataTest,
                         ::testing::Values(silence_case{"SilentAfterTheCount", 128, 0, -1},
                                           silence_case{"SilentDuringTheHeaderRead", 128, 0, 3},
                                           silence_case{"SilentDuringTheSecondRead", 2048, 15, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
