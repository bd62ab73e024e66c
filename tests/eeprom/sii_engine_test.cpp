// The transfer engine against the simulated segment under the virtual clock: several slaves in
// one frame, write cycles, NACK and busy runs, lost, late, duplicate and foreign replies, silent
// slaves, cancel, refusals. The oracle is the simulated EEPROM itself: every word reported done
// holds its value, every byte reported read is the EEPROM's.
#include "sii_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture_device.h"
#include "ecat_link.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "sim_setup.h"
#include "time_source.h"

namespace {

constexpr uint32_t EEPROM_BYTES = 2048;

// Distinct, non-blank values, so that a word left blank or written wrong shows.
uint16_t pattern(int slave, uint32_t word) {
    return static_cast<uint16_t>(0x1000 * slave + word * 7 + 1);
}

std::vector<sii_word_write> word_list(int slave, uint32_t first, uint32_t count) {
    std::vector<sii_word_write> words;
    for (uint32_t w = first; w < first + count; ++w)
        words.push_back({w, pattern(slave, w)});
    return words;
}

uint16_t eeprom_word(const sim_slave& slave, uint32_t word) {
    return ecat_get_u16(slave.eeprom().data(), slave.eeprom().size(), 2 * word);
}

// Stalls of the master on the virtual clock: every `every`-th frame, the clock jumps by `stall_us`
// either just after the frame went (between a send and its receive: the slave answered long
// before the master looks) or just before it goes (between two sends).
class stalling_capture final : public capture_device {
  public:
    enum class where : uint8_t { after_send, before_send };
    stalling_capture(std::unique_ptr<capture_device> inner, ecat_virtual_time& time, where at,
                     int every, int64_t stall_us)
        : inner_(std::move(inner)), time_(time), at_(at), every_(every), stall_us_(stall_us) {}

    int send(const uint8_t* frame, int length) override {
        const bool stall = ++sent_ % every_ == 0;
        if (stall && at_ == where::before_send)
            time_.advance_us(stall_us_);
        const int result = inner_->send(frame, length);
        if (stall && at_ == where::after_send)
            time_.advance_us(stall_us_);
        stalls_ += stall ? 1 : 0;
        return result;
    }
    capture_receive_result receive(capture_packet& packet) override {
        return inner_->receive(packet);
    }
    bool close(std::string& error) override { return inner_->close(error); }
    void use_time_source(ecat_time_source* source) override { inner_->use_time_source(source); }
    int64_t next_packet_due_us() const override { return inner_->next_packet_due_us(); }
    int stalls() const { return stalls_; }

  private:
    std::unique_ptr<capture_device> inner_;
    ecat_virtual_time& time_;
    where at_;
    int every_;
    int64_t stall_us_;
    int sent_ = 0;
    int stalls_ = 0;
};

class EngineTest : public ::testing::Test {
  protected:
    void start(int slaves, int read_bytes, uint32_t twr_us, uint32_t eeprom_bytes = EEPROM_BYTES,
               uint32_t latency_us = 0, uint32_t jitter_us = 0) {
        sim_segment_config config;
        config.slaves = slaves;
        config.slave.eeprom_size = eeprom_bytes;
        config.slave.read_bytes = read_bytes;
        config.slave.timing = sim_timing::real();
        config.slave.timing.twr_us = twr_us;
        config.slave.timing.latency_us = latency_us;
        config.slave.timing.latency_jitter_us = jitter_us;
        segment = std::make_shared<sim_segment>(config);
        link = std::make_unique<ecat_link>(sim_capture_open(segment), time);
    }

    // The same segment behind a master that stalls now and then.
    stalling_capture* start_stalling(int slaves, uint32_t twr_us, stalling_capture::where at,
                                     int every, int64_t stall_us) {
        start(slaves, 8, twr_us);
        auto device = std::make_unique<stalling_capture>(sim_capture_open(segment), time, at,
                                                         every, stall_us);
        stalling_capture* stalling = device.get();
        link = std::make_unique<ecat_link>(std::move(device), time);
        return stalling;
    }

    // Every word reported done holds its value; every other word was not changed from blank.
    void expect_writes_true(const sii_transfer& t) {
        const sim_slave& slave = segment->slave(t.position);
        ASSERT_EQ(t.word_outcomes.size(), t.words.size());
        for (size_t i = 0; i < t.words.size(); ++i) {
            const uint16_t stored = eeprom_word(slave, t.words[i].word_address);
            if (t.word_outcomes[i] == sii_word_outcome::done) {
                EXPECT_EQ(stored, t.words[i].value) << "slave " << t.position << " word " << i;
            }
        }
    }

    // Every byte of a read whose word is reported done is the EEPROM's.
    void expect_reads_true(const sii_transfer& t) {
        const sim_slave& slave = segment->slave(t.position);
        const uint32_t first_word = t.byte_offset / 2;
        for (uint32_t b = 0; b < t.byte_count; ++b) {
            const uint32_t word = (t.byte_offset + b) / 2 - first_word;
            if (t.word_outcomes[word] != sii_word_outcome::done)
                continue;
            EXPECT_EQ(t.data[b], slave.eeprom()[t.byte_offset + b]) << "byte " << b;
        }
    }

    ecat_virtual_time time;
    std::shared_ptr<sim_segment> segment;
    std::unique_ptr<ecat_link> link;
};

// Whole writes and read-backs on several slaves at once, with either read size and the
// write cycles of fast, slow and slowest 24-series parts.
struct transfer_case {
    int slaves;
    int read_bytes;
    uint32_t twr_us;
};

class EngineTransferTest : public EngineTest,
                           public ::testing::WithParamInterface<transfer_case> {};

TEST_P(EngineTransferTest, WritesEveryWordOnEverySlaveAndReadsItBack) {
    const transfer_case c = GetParam();
    start(c.slaves, c.read_bytes, c.twr_us);
    constexpr uint32_t WORDS = 96;
    std::vector<sii_transfer> writes;
    for (int s = 1; s <= c.slaves; ++s)
        writes.push_back(sii_write_transfer(s, word_list(s, 0, WORDS)));
    sii_engine_run(*link, writes);
    for (const sii_transfer& t : writes) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::done);
        EXPECT_EQ(t.words_done, WORDS);
        for (uint32_t w = 0; w < WORDS; ++w) {
            EXPECT_EQ(eeprom_word(segment->slave(t.position), w), pattern(t.position, w));
        }
    }
    // Each word stored exactly once: no repetition wrote anything twice.
    EXPECT_EQ(segment->counters().eeprom_words_written, uint64_t{WORDS} * c.slaves);

    // An odd byte range, read in the slave's step size.
    std::vector<sii_transfer> reads;
    for (int s = 1; s <= c.slaves; ++s)
        reads.push_back(sii_read_transfer(s, 3, 2 * WORDS - 5));
    sii_engine_run(*link, reads);
    for (const sii_transfer& t : reads) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::done);
        EXPECT_EQ(t.read_size_8, c.read_bytes == 8);
        ASSERT_EQ(t.data.size(), 2 * WORDS - 5);
        expect_reads_true(t);
        EXPECT_EQ(t.data[0], pattern(t.position, 1) >> 8);  // byte 3: high byte of word 1
        // Words 1 to 94 in steps of 2 or 4 words.
        EXPECT_EQ(t.commands - t.nacks, (94u + c.read_bytes / 2 - 1) / (c.read_bytes / 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineTransferTest,
                         ::testing::Values(transfer_case{1, 8, 0}, transfer_case{1, 4, 3000},
                                           transfer_case{3, 8, 5000}, transfer_case{8, 4, 0},
                                           transfer_case{2, 8, 4500}),
                         [](const auto& info) {
                             return std::to_string(info.param.slaves) + "slaves_read" +
                                    std::to_string(info.param.read_bytes) + "_twr" +
                                    std::to_string(info.param.twr_us);
                         });

// The segment follows the engine's time source, not the link clock the programming job uses: with
// that clock frozen, EEPROM commands must still finish.
TEST_F(EngineTest, TheSegmentRunsOnTheEngineTimeSourceNotTheLinkClock) {
    ecat_virtual_time frozen(5000000, 0);
    ecat_clock_source_guard guard(frozen);
    start(1, 8, 3000);
    std::vector<sii_transfer> writes{sii_write_transfer(1, word_list(1, 0, 8))};
    sii_engine_options options;
    options.bounds.busy_timeout_us = 50000;
    sii_engine_run(*link, writes, options);
    EXPECT_EQ(writes[0].outcome, sii_transfer_outcome::done);
    EXPECT_EQ(frozen.peek_us(), 5000000);
}

TEST_F(EngineTest, EightSlavesShareTheFramesOfOne) {
    auto frames_for = [this](int slaves) {
        start(slaves, 8, 3000);
        std::vector<sii_transfer> writes;
        for (int s = 1; s <= slaves; ++s)
            writes.push_back(sii_write_transfer(s, word_list(s, 0, 64)));
        sii_engine_run(*link, writes);
        for (const sii_transfer& t : writes)
            EXPECT_EQ(t.outcome, sii_transfer_outcome::done);
        return link->exchange().counters().frames_sent;
    };
    const uint64_t one = frames_for(1);
    const uint64_t eight = frames_for(8);
    EXPECT_LT(eight, one * 3 / 2) << "one slave: " << one << " frames, eight: " << eight;
}

TEST_F(EngineTest, LearnedWriteCycleKeepsRepetitionsFewAndTimeNearTheFloor) {
    start(1, 8, 3000);
    constexpr uint32_t WORDS = 200;
    std::vector<sii_transfer> writes{sii_write_transfer(1, word_list(1, 0, WORDS))};
    sii_engine_run(*link, writes);
    const sii_transfer& t = writes[0];
    ASSERT_EQ(t.outcome, sii_transfer_outcome::done);
    // Without learning every word would be repeated into its write cycle about twenty times.
    EXPECT_LT(t.nacks, WORDS / 4) << t.nacks;
    const int64_t floor_us = int64_t{WORDS} * (250 + 3000);
    EXPECT_LT(t.elapsed_us, floor_us * 107 / 100) << "floor " << floor_us;
}

TEST_F(EngineTest, ReadAndWriteCyclesPollNearTheBusyEnd) {
    start(1, 8, 0);
    std::vector<sii_transfer> reads{sii_read_transfer(1, 0, EEPROM_BYTES)};
    sii_engine_run(*link, reads);
    ASSERT_EQ(reads[0].outcome, sii_transfer_outcome::done);
    const int64_t floor_us = (EEPROM_BYTES / 8) * 680;
    EXPECT_LT(reads[0].elapsed_us, floor_us * 115 / 100) << "floor " << floor_us;
    // Frames: the command and a few polls, where polling at frame rate would take dozens.
    const uint64_t frames = link->exchange().counters().frames_sent;
    EXPECT_LT(frames, 4u * (EEPROM_BYTES / 8)) << frames;
}

// With the interface's busy time learned, each read's command rides in the frame of the poll that
// ends the read before it: one frame per read, and no round trip between reads, whatever the
// latency. Writes keep data and command in a frame of their own.
TEST_F(EngineTest, ReadsGoBehindThePollOfTheReadBefore) {
    struct latency_case {
        uint32_t latency_us;
        uint32_t jitter_us;
    };
    for (const latency_case c : {latency_case{0, 0}, latency_case{250, 0}, latency_case{100, 150}}) {
        SCOPED_TRACE("latency " + std::to_string(c.latency_us) + ":" + std::to_string(c.jitter_us));
        start(1, 8, 0, EEPROM_BYTES, c.latency_us, c.jitter_us);
        std::vector<sii_transfer> reads{sii_read_transfer(1, 0, EEPROM_BYTES)};
        sii_engine_run(*link, reads);
        ASSERT_EQ(reads[0].outcome, sii_transfer_outcome::done);
        expect_reads_true(reads[0]);
        constexpr uint32_t COMMANDS = EEPROM_BYTES / 8;
        EXPECT_EQ(reads[0].commands, COMMANDS);
        EXPECT_EQ(segment->slave(1).eeprom_counters().read_commands, COMMANDS)
            << "a pipelined command is executed once";
        const uint64_t frames = link->exchange().counters().frames_sent;
        // Unpipelined, every read would take a command frame and a poll frame.
        EXPECT_LT(frames, COMMANDS * 13 / 10) << frames;
        // On the virtual clock: the EEPROM's time and about one round trip for the transfer, not
        // one per read.
        const int64_t floor_us = int64_t{COMMANDS} * 680 + c.latency_us + c.jitter_us;
        EXPECT_LT(reads[0].elapsed_us, floor_us + floor_us / 20 + 4 * (c.latency_us + c.jitter_us))
            << "floor " << floor_us;
    }
}

// Faults of the segment under which every transfer still completes and tells the truth.
struct fault_case {
    std::string name;
    sim_faults faults;
};

sim_faults make_faults(uint64_t seed, void (*set)(sim_faults&)) {
    sim_faults f;
    f.seed = seed;
    set(f);
    return f;
}

class EngineFaultTest : public EngineTest, public ::testing::WithParamInterface<fault_case> {};

TEST_P(EngineFaultTest, TransfersCompleteAndReportOnlyWhatHappened) {
    for (const uint32_t latency_us : {0u, 250u}) {
    SCOPED_TRACE("latency " + std::to_string(latency_us));
    // With a latency, reads go pipelined behind their polls.
    start(4, 8, 3000, EEPROM_BYTES, latency_us, latency_us / 2);
    segment->set_faults(GetParam().faults);
    std::vector<sii_transfer> writes;
    for (int s = 1; s <= 4; ++s)
        writes.push_back(sii_write_transfer(s, word_list(s, 10, 48)));
    sii_engine_run(*link, writes);
    for (const sii_transfer& t : writes) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::done) << sii_transfer_outcome_text(t.outcome);
        expect_writes_true(t);
    }
    std::vector<sii_transfer> reads;
    for (int s = 1; s <= 4; ++s)
        reads.push_back(sii_read_transfer(s, 20, 96));
    sii_engine_run(*link, reads);
    for (const sii_transfer& t : reads) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::done) << sii_transfer_outcome_text(t.outcome);
        expect_reads_true(t);
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineFaultTest,
    ::testing::Values(
        fault_case{"nack_bursts", make_faults(1,
                                              [](sim_faults& f) {
                                                  f.nack_burst = 0.2;
                                                  f.nack_burst_length = 5;
                                              })},
        fault_case{"busy_runs", make_faults(2,
                                            [](sim_faults& f) {
                                                f.busy_stuck = 0.2;
                                                f.busy_stuck_us = 30000;
                                            })},
        fault_case{"lost_requests", make_faults(3, [](sim_faults& f) { f.request_loss = 0.2; })},
        fault_case{"lost_replies", make_faults(4, [](sim_faults& f) { f.reply_loss = 0.2; })},
        fault_case{"duplicate_and_late_replies", make_faults(5,
                                                             [](sim_faults& f) {
                                                                 f.duplicate_reply = 0.3;
                                                                 f.late_reply = 0.3;
                                                                 f.late_reply_frames = 3;
                                                             })},
        fault_case{"foreign_frames", make_faults(6, [](sim_faults& f) { f.foreign_frame = 0.5; })}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, ASilentSlaveEndsWithinTheBoundWhileTheOthersFinish) {
    start(3, 8, 0);
    sim_faults faults;
    faults.silent_slave = 2;
    faults.silent_after_frame = 40;
    faults.silence = sim_silence::not_processing;
    segment->set_faults(faults);
    std::vector<sii_transfer> writes;
    for (int s = 1; s <= 3; ++s)
        writes.push_back(sii_write_transfer(s, word_list(s, 0, 200)));
    sii_engine_options options;
    options.bounds.silence_timeout_us = 50000;
    sii_engine_run(*link, writes, options);
    EXPECT_EQ(writes[0].outcome, sii_transfer_outcome::done);
    EXPECT_EQ(writes[2].outcome, sii_transfer_outcome::done);
    const sii_transfer& silent = writes[1];
    EXPECT_EQ(silent.outcome, sii_transfer_outcome::slave_silent);
    EXPECT_GT(silent.words_done, 0u);
    EXPECT_LT(silent.words_done, 200u);
    EXPECT_EQ(silent.word_outcomes.back(), sii_word_outcome::slave_silent);
    expect_writes_true(silent);
    // Its last answer came within the first 40 frames; the bound plus a cycle ends it.
    EXPECT_LT(silent.elapsed_us, 50000 + 40 * 1000);
}

TEST_F(EngineTest, WhenEveryFrameIsLostEverySessionEndsAtTheSilenceBound) {
    start(3, 8, 0);
    sim_faults faults;
    faults.request_loss = 1.0;
    segment->set_faults(faults);
    std::vector<sii_transfer> transfers;
    transfers.push_back(sii_write_transfer(1, word_list(1, 0, 8)));
    transfers.push_back(sii_read_transfer(2, 0, 64));
    transfers.push_back(sii_write_transfer(3, word_list(3, 0, 8)));
    sii_engine_options options;  // the default bounds
    const int64_t before = time.peek_us();
    sii_engine_run(*link, transfers, options);
    const int64_t waited = time.peek_us() - before;
    for (const sii_transfer& t : transfers) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::slave_silent);
        EXPECT_EQ(t.words_done, 0u);
    }
    EXPECT_GE(waited, 500000);
    EXPECT_LT(waited, 500000 + 2 * ECAT_EXCHANGE_REPLY_TIMEOUT_US + 1000);
    EXPECT_EQ(segment->slave(1).eeprom()[0], 0xFF);
}

// The EEPROM's write cycle outlasts the bound: a word the EEPROM never acknowledged in time is
// reported so, and the words after it go on.
TEST_F(EngineTest, WordsNotAcknowledgedWithinTheBoundAreReportedSo) {
    start(1, 8, 30000);
    std::vector<sii_transfer> writes{sii_write_transfer(1, word_list(1, 0, 4))};
    sii_engine_options options;
    options.bounds.write_cycle_timeout_us = 20000;
    sii_engine_run(*link, writes, options);
    const sii_transfer& t = writes[0];
    EXPECT_EQ(t.outcome, sii_transfer_outcome::words_failed);
    EXPECT_EQ(t.word_outcomes[0], sii_word_outcome::done);
    EXPECT_EQ(t.word_outcomes[1], sii_word_outcome::not_acknowledged);
    EXPECT_EQ(eeprom_word(segment->slave(1), 1), 0xFFFF);
    EXPECT_EQ(t.word_outcomes[3], sii_word_outcome::done);
    expect_writes_true(t);
}

TEST_F(EngineTest, AnInterfaceBusyPastTheBoundEndsTheTransfer) {
    start(2, 8, 0);
    sim_faults faults;
    faults.busy_stuck = 1.0;
    faults.busy_stuck_us = 3000000;
    segment->set_faults(faults);
    std::vector<sii_transfer> writes{sii_write_transfer(1, word_list(1, 0, 4)),
                                     sii_write_transfer(2, word_list(2, 0, 4))};
    sii_engine_options options;
    options.bounds.busy_timeout_us = 100000;
    sii_engine_run(*link, writes, options);
    for (const sii_transfer& t : writes) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::busy_timeout);
        EXPECT_EQ(t.words_done, 0u);
        EXPECT_EQ(t.word_outcomes[0], sii_word_outcome::busy_timeout);
        EXPECT_LT(t.elapsed_us, 100000 + 100000 / 8 + 5000);
    }
}

// A master that stalls (a busy machine, a stopped process, a lost time slice) between a send and
// its receive, or between two sends, is no fault of the slaves: with 30 ms and with seconds of
// stall, and some replies lost besides, every word is written and read back. Judged by the time
// the reply was handled, the write-cycle bound (20 ms) and the silence bound (500 ms) would
// fail good slaves here.
struct stall_case {
    const char* name;
    stalling_capture::where at;
    int every;
    int64_t stall_us;
};

class EngineStallTest : public EngineTest, public ::testing::WithParamInterface<stall_case> {};

TEST_P(EngineStallTest, StallsOfTheMasterFailNoSlave) {
    const stall_case c = GetParam();
    stalling_capture* stalls = start_stalling(2, 3000, c.at, c.every, c.stall_us);
    sim_faults faults;
    faults.seed = 7;
    faults.reply_loss = 0.1;
    segment->set_faults(faults);
    constexpr uint32_t WORDS = 96;
    std::vector<sii_transfer> writes;
    for (int s = 1; s <= 2; ++s)
        writes.push_back(sii_write_transfer(s, word_list(s, 0, WORDS)));
    sii_engine_run(*link, writes);
    for (const sii_transfer& t : writes) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::done) << sii_transfer_outcome_text(t.outcome);
        EXPECT_EQ(t.words_done, WORDS);
        expect_writes_true(t);
    }
    std::vector<sii_transfer> reads;
    for (int s = 1; s <= 2; ++s)
        reads.push_back(sii_read_transfer(s, 0, 2 * WORDS));
    sii_engine_run(*link, reads);
    for (const sii_transfer& t : reads) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::done) << sii_transfer_outcome_text(t.outcome);
        expect_reads_true(t);
        for (uint32_t w = 0; w < WORDS; ++w) {
            ASSERT_EQ(ecat_get_u16(t.data.data(), t.data.size(), 2 * w), pattern(t.position, w))
                << "word " << w;
        }
    }
    EXPECT_GT(stalls->stalls(), 20);
    EXPECT_GT(segment->counters().replies_lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, EngineStallTest,
    ::testing::Values(
        stall_case{"30ms_between_send_and_receive", stalling_capture::where::after_send, 5, 30000},
        stall_case{"30ms_between_two_sends", stalling_capture::where::before_send, 5, 30000},
        stall_case{"5s_between_send_and_receive", stalling_capture::where::after_send, 7,
                   5000000},
        stall_case{"5s_between_two_sends", stalling_capture::where::before_send, 7, 5000000}),
    [](const auto& info) { return std::string(info.param.name); });

// Stalls do not hide real faults: a slave that stops answering, an EEPROM whose write cycle
// outlasts the bound, an interface that stays busy still fail, within their bounds counted in
// the slaves' time.
TEST_F(EngineTest, StallsOfTheMasterDoNotHideASilentSlave) {
    for (const auto at : {stalling_capture::where::after_send, stalling_capture::where::before_send}) {
        SCOPED_TRACE(at == stalling_capture::where::after_send ? "after send" : "before send");
        stalling_capture* stalls = start_stalling(2, 0, at, 5, 30000);
        sim_faults faults;
        faults.silent_slave = 2;
        faults.silent_after_frame = 40;
        faults.silence = sim_silence::not_processing;
        segment->set_faults(faults);
        std::vector<sii_transfer> writes;
        for (int s = 1; s <= 2; ++s)
            writes.push_back(sii_write_transfer(s, word_list(s, 0, 100)));
        sii_engine_options options;
        options.bounds.silence_timeout_us = 50000;
        sii_engine_run(*link, writes, options);
        EXPECT_EQ(writes[0].outcome, sii_transfer_outcome::done);
        const sii_transfer& silent = writes[1];
        EXPECT_EQ(silent.outcome, sii_transfer_outcome::slave_silent);
        EXPECT_LT(silent.words_done, 100u);
        expect_writes_true(silent);
        // Its last answer came within the first 40 frames; the bound plus a cycle ends it, in
        // the slaves' time: of each stall no more than a cycle's reply timeout and slack count.
        EXPECT_GT(stalls->stalls(), 3);
        EXPECT_LT(silent.elapsed_us, 50000 + 40 * 1000 +
                                         stalls->stalls() * (ECAT_EXCHANGE_REPLY_TIMEOUT_US + 2000));
    }
}

TEST_F(EngineTest, StallsOfTheMasterDoNotHideAWriteCycleOverTheBoundOrAStuckInterface) {
    {
        SCOPED_TRACE("write cycle 30 ms, bound 20 ms, stalls of 5 ms");
        start_stalling(1, 30000, stalling_capture::where::after_send, 3, 5000);
        std::vector<sii_transfer> writes{sii_write_transfer(1, word_list(1, 0, 4))};
        sii_engine_options options;
        options.bounds.write_cycle_timeout_us = 20000;
        sii_engine_run(*link, writes, options);
        const sii_transfer& t = writes[0];
        EXPECT_EQ(t.outcome, sii_transfer_outcome::words_failed);
        EXPECT_EQ(t.word_outcomes[1], sii_word_outcome::not_acknowledged);
        expect_writes_true(t);
    }
    {
        SCOPED_TRACE("busy for 3 s, bound 100 ms, stalls of 30 ms");
        start_stalling(1, 0, stalling_capture::where::after_send, 2, 30000);
        sim_faults faults;
        faults.busy_stuck = 1.0;
        faults.busy_stuck_us = 3000000;
        segment->set_faults(faults);
        std::vector<sii_transfer> writes{sii_write_transfer(1, word_list(1, 0, 4))};
        sii_engine_options options;
        options.bounds.busy_timeout_us = 100000;
        sii_engine_run(*link, writes, options);
        EXPECT_EQ(writes[0].outcome, sii_transfer_outcome::busy_timeout);
        EXPECT_EQ(writes[0].words_done, 0u);
        EXPECT_LT(writes[0].elapsed_us, 100000 + 100000 / 8 + 5000 + 2 * 30000);
    }
}

TEST_F(EngineTest, CancelStopsBetweenWordsAndKeepsWhatWasWritten) {
    start(2, 8, 0);
    std::atomic<bool> cancel{false};
    sii_engine_options options;
    options.cancel = &cancel;
    std::vector<uint32_t> done_by_transfer(2, 0);
    options.progress = [&](size_t transfer, uint32_t bytes_done, uint32_t bytes_total) {
        EXPECT_EQ(bytes_total, 2u * 50);
        EXPECT_GE(bytes_done, done_by_transfer[transfer]);
        done_by_transfer[transfer] = bytes_done;
        if (transfer == 0 && bytes_done == 20)
            cancel = true;
    };
    std::vector<sii_transfer> writes{sii_write_transfer(1, word_list(1, 0, 50)),
                                     sii_write_transfer(2, word_list(2, 0, 50))};
    sii_engine_run(*link, writes, options);
    for (const sii_transfer& t : writes) {
        EXPECT_EQ(t.outcome, sii_transfer_outcome::cancelled);
        EXPECT_GE(t.words_done, 9u);
        EXPECT_LE(t.words_done, 11u);
        EXPECT_EQ(t.word_outcomes.back(), sii_word_outcome::cancelled);
        expect_writes_true(t);
        EXPECT_EQ(eeprom_word(segment->slave(t.position), 49), 0xFFFF);
    }
}

TEST_F(EngineTest, UnsoundRequestsAreRefusedWithoutWritingAndEmptyOnesDoNothing) {
    start(3, 8, 0, 1024);
    std::vector<sii_transfer> transfers;
    transfers.push_back(sii_write_transfer(1, {{5, 1}, {6, 2}, {5, 3}}));  // word 5 twice
    transfers.push_back(sii_read_transfer(2, 30000, 4096));                // past 32 KiB
    transfers.push_back(sii_write_transfer(3, {{2000, 1}}));  // past a 16 Kbit EEPROM's end
    transfers.push_back(sii_read_transfer(3, 0, 16));         // a second transfer for slave 3
    transfers.push_back(sii_read_transfer(0, 0, 16));         // no slave 0
    sii_engine_run(*link, transfers);
    for (size_t i = 0; i < transfers.size(); ++i) {
        EXPECT_EQ(transfers[i].outcome, sii_transfer_outcome::refused) << i;
        EXPECT_FALSE(transfers[i].refusal.empty()) << i;
    }
    EXPECT_EQ(segment->counters().eeprom_commands, 0u);

    std::vector<sii_transfer> empty{sii_read_transfer(1, 0, 0), sii_write_transfer(2, {})};
    sii_engine_run(*link, empty);
    for (const sii_transfer& t : empty)
        EXPECT_EQ(t.outcome, sii_transfer_outcome::done);
    EXPECT_EQ(segment->counters().eeprom_commands, 0u);
}

TEST_F(EngineTest, LinkCountsSlavesAccessesRegistersAndReloadsTheAlias) {
    start(3, 8, 0);
    EXPECT_EQ(link->count_slaves(), 3);
    uint8_t status[2] = {};
    ASSERT_TRUE(link->read_registers(2, 0x0502, status, 2));
    EXPECT_TRUE(status[0] & 0x40);                                   // read size 8
    EXPECT_FALSE(link->read_registers(4, 0x0502, status, 2, 5000));  // no fourth slave

    // A new SII header written through the engine, then loaded into the ESC by the reload.
    std::vector<uint8_t> header(16, 0);
    header[0] = 0x05;  // word 0: PDI control
    header[8] = 0x34;  // word 4: configured station alias 0x1234
    header[9] = 0x12;
    header[14] = sim_sii_crc8(header.data(), 14);
    std::vector<sii_word_write> words;
    for (uint32_t w = 0; w < 8; ++w) {
        words.push_back({w, ecat_get_u16(header.data(), header.size(), 2 * w)});
    }
    std::vector<sii_transfer> writes{sii_write_transfer(2, words)};
    sii_engine_run(*link, writes);
    ASSERT_EQ(writes[0].outcome, sii_transfer_outcome::done);
    EXPECT_TRUE(sii_engine_reload(*link, 2));
    uint8_t pdi[2] = {};
    ASSERT_TRUE(link->read_registers(2, 0x0140, pdi, 2));  // PDI control, loaded from word 0
    EXPECT_EQ(pdi[0], 0x05);
    EXPECT_EQ(segment->slave(2).reg16(0x0502) & 0x1800, 0);  // loaded, checksum right
}

}  // namespace

namespace {

// The segment options the engine must meet: an emulated EEPROM, one slave's own content, every
// slave saved at close, and the per-slave counters.
TEST(EngineSimOptions, EmulationOwnContentSaveAllAndCounters) {
    const std::string folder = ::testing::TempDir() + "engine_saveall";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string own = folder + "/own.bin";
    {
        std::ofstream out(own, std::ios::binary);
        out << "QV";
    }
    std::string error;
    sim_options options;
    ASSERT_TRUE(sim_parse_options("slaves=3,emulation=170000,eeprom2=" + own, options, error));
    std::shared_ptr<sim_segment> segment = sim_segment_make(options, error);
    ASSERT_TRUE(segment) << error;
    EXPECT_EQ(segment->slave(2).eeprom()[0], 'Q');
    EXPECT_EQ(segment->slave(1).eeprom()[0], 0xFF);
    EXPECT_EQ(segment->slave(3).eeprom()[1], 0xFF);

    ecat_virtual_time time;
    {
        ecat_link link(sim_capture_open(segment, {}, folder), time);
        uint8_t status[2] = {};
        ASSERT_TRUE(link.read_registers(1, 0x0502, status, 2));
        EXPECT_TRUE(status[0] & 0x20);  // emulated EEPROM
        std::vector<sii_transfer> writes{sii_write_transfer(3, word_list(3, 0, 4))};
        const int64_t before = time.peek_us();
        sii_engine_run(link, writes);
        ASSERT_EQ(writes[0].outcome, sii_transfer_outcome::done);
        EXPECT_GE(time.peek_us() - before, 4 * 170000);
        EXPECT_LT(time.peek_us() - before, 4 * 170000 * 110 / 100);
        std::vector<sii_transfer> reads{sii_read_transfer(3, 0, 16)};
        sii_engine_run(link, reads);
        ASSERT_EQ(reads[0].outcome, sii_transfer_outcome::done);
    }
    const sim_eeprom_counters& c = segment->slave(3).eeprom_counters();
    EXPECT_EQ(c.write_commands, 4u);
    EXPECT_EQ(c.read_commands, 2u);
    EXPECT_EQ(c.missing_acknowledges, 0u);
    EXPECT_EQ(segment->slave(1).eeprom_counters().write_commands, 0u);
    for (int n = 1; n <= 3; ++n) {
        std::ifstream in(folder + "/slave" + std::to_string(n) + ".bin", std::ios::binary);
        const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(saved, segment->slave(n).eeprom()) << n;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
