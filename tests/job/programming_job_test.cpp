// The programming job: the log updates of every outcome, pumping, the slave count, one job at a
// time, and a quit request during a pump.
#include <gtest/gtest.h>

#include "ecat_clock.h"
#include "job_fixture.h"

namespace {

using JobOutcomeTest = JobTest;

TEST_F(JobOutcomeTest, AdapterThatCannotBeOpenedShowsOnlyTheAdministratorTextUnpumped) {
    recording_log log;
    job_outcome outcome = job_outcome::verified;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(run_programming_job("test:unopenable", path("any.bin").c_str(), log, outcome));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "interface test:unopenable could not open with pcap\n");
    EXPECT_EQ(outcome, job_outcome::adapter_not_opened);
    const std::vector<log_update> expected = {
        {"No socket connection.\r\nExcecute as Administrator.", 0}};
    EXPECT_EQ(log.updates, expected);
    EXPECT_FALSE(ecat_port_is_open(ecat_link_port));
}

// No reply at all, and a reply whose working counter is 0: both are "no slaves".
struct no_slave_case {
    const char* name;
    bool reply_with_wkc_0;
};

void PrintTo(const no_slave_case& c, std::ostream* out) {
    *out << c.name;
}

class NoSlavesTest : public JobTest, public ::testing::WithParamInterface<no_slave_case> {};

TEST_P(NoSlavesTest, LogsNoSlavesClosesThePortAndKeepsTheEarlierCount) {
    if (GetParam().reply_with_wkc_0) {
        test_wire->responder = [](const fake_wire::frame& request, fake_wire& wire) {
            wire.queue(fake_reply(request, 0));
        };
    }
    ecat_slaves_found = 3;  // as an earlier job left it
    const std::string file = write_file("image.bin", make_image(2048, 15));
    recording_log log;
    job_outcome outcome = job_outcome::verified;
    EXPECT_TRUE(run_programming_job("test:wire", file.c_str(), log, outcome));

    EXPECT_EQ(outcome, job_outcome::no_slaves);
    const std::vector<log_update> expected = {
        {INIT, 10}, {std::string(INIT) + "No slaves found!\r\n" + END, 0}};
    EXPECT_EQ(log.updates, expected);
    EXPECT_EQ(ecat_slaves_found, 3);
    EXPECT_FALSE(ecat_port_is_open(ecat_link_port));
    // The count was one broadcast read of 4 bytes at register 0x0000, and nothing else was sent.
    ASSERT_FALSE(test_wire->sent.empty());
    for (const auto& frame : test_wire->sent) {
        ASSERT_EQ(frame.size(), 32u);
        EXPECT_EQ(frame[16], 7);              // BRD
        EXPECT_EQ(frame[18] | frame[19], 0);  // ADP 0
        EXPECT_EQ(frame[20] | frame[21], 0);  // ADO 0x0000
        EXPECT_EQ(frame[22], 4);              // 4 bytes
    }
    EXPECT_EQ(test_opens, 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, NoSlavesTest,
                         ::testing::Values(no_slave_case{"NoReply", false},
                                           no_slave_case{"WorkingCounter0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobOutcomeTest, FileThatCannotBeOpenedEndsAfterTheCountLine) {
    recording_log log;
    job_outcome outcome = job_outcome::verified;
    EXPECT_TRUE(run_programming_job("sim:timing=fast", path("missing.bin").c_str(), log, outcome));
    EXPECT_EQ(outcome, job_outcome::file_not_read);
    const std::string u2 = std::string(INIT) + "1 slaves found.\r\n";
    const std::vector<log_update> expected = {
        {INIT, 10}, {u2, 10}, {u2 + "Error reading file, abort.\r\n" + END, 0}};
    EXPECT_EQ(log.updates, expected);
    EXPECT_FALSE(ecat_port_is_open(ecat_link_port));
    // Nothing was written into the slave.
    ASSERT_NE(sim_last_opened_segment(), nullptr);
    EXPECT_EQ(sim_last_opened_segment()->counters().eeprom_words_written, 0u);
}

TEST_F(JobOutcomeTest, LoadedFileVerifiedGivesSixUpdatesWithTheIdentityAndOk) {
    const std::string file = write_file("image.bin", make_image(2048, 15));
    recording_log log;
    job_outcome outcome = job_outcome::refused;
    EXPECT_TRUE(run_programming_job("sim", file.c_str(), log, outcome));
    EXPECT_EQ(outcome, job_outcome::verified);
    EXPECT_EQ(
        mask_durations(log.updates),
        loaded_job_updates("1 slaves found.\r\n",
                           identity_lines(TEST_VENDOR, TEST_PRODUCT, TEST_REVISION, TEST_SERIAL),
                           VERDICT_OK));
    EXPECT_EQ(sim_last_opened_segment()->slave(1).eeprom(), make_image(2048, 15));
    EXPECT_FALSE(ecat_port_is_open(ecat_link_port));
}

TEST_F(JobOutcomeTest, LoadedFileWithCorruptedWritesGivesAttention) {
    sim_set_open_hook([](sim_segment& segment) {
        sim_faults faults;
        faults.seed = 7;
        faults.bit_flip = 0.05;
        segment.set_faults(faults);
    });
    const std::string file = write_file("image.bin", make_image(2048, 15));
    recording_log log;
    job_outcome outcome = job_outcome::refused;
    EXPECT_TRUE(run_programming_job("sim:slaves=2,timing=fast", file.c_str(), log, outcome));
    EXPECT_EQ(outcome, job_outcome::verify_failed);
    EXPECT_EQ(
        mask_durations(log.updates),
        loaded_job_updates("2 slaves found.\r\n",
                           identity_lines(TEST_VENDOR, TEST_PRODUCT, TEST_REVISION, TEST_SERIAL),
                           VERDICT_FAILED));
    EXPECT_GT(sim_last_opened_segment()->counters().bits_flipped, 0u);
}

TEST_F(JobTest, PositiveCountIsStoredAndPrintedWithThePluralWording) {
    for (const int slaves : {1, 3}) {
        ecat_slaves_found = 0;
        recording_log log;
        const std::string adapter = "sim:timing=fast,slaves=" + std::to_string(slaves);
        EXPECT_TRUE(run_programming_job(adapter.c_str(), path("missing.bin").c_str(), log));
        EXPECT_EQ(ecat_slaves_found, slaves);
        ASSERT_GE(log.updates.size(), 2u);
        EXPECT_EQ(log.updates[1].text,
                  std::string(INIT) + std::to_string(slaves) + " slaves found.\r\n");
    }
}

TEST_F(JobTest, JobRefusesToStartWhileAnotherRunsAndTouchesNothing) {
    const std::string file = write_file("image.bin", make_image(2048, 15));
    recording_log outer;
    recording_log inner;
    int nested_calls = 0;
    std::vector<bool> nested_results;
    std::vector<job_outcome> nested_outcomes;
    outer.on_pump = [&] {
        // A "Write EEprom" click dispatched by the first pump of every pumped update.
        if (outer.updates.back().pumps != 1)
            return;
        EXPECT_TRUE(programming_job_running());
        ++nested_calls;
        job_outcome outcome = job_outcome::verified;
        nested_results.push_back(
            run_programming_job("test:unopenable", file.c_str(), inner, outcome));
        nested_outcomes.push_back(outcome);
        // Also with an adapter that would open: still nothing is touched.
        nested_results.push_back(run_programming_job("sim", file.c_str(), inner));
    };
    ::testing::internal::CaptureStdout();
    job_outcome outcome = job_outcome::refused;
    EXPECT_TRUE(run_programming_job("sim", file.c_str(), outer, outcome));
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(outcome, job_outcome::verified);
    EXPECT_EQ(nested_calls, 5);  // five pumped updates
    EXPECT_EQ(nested_results, std::vector<bool>(10, false));
    EXPECT_EQ(nested_outcomes, std::vector<job_outcome>(5, job_outcome::refused));
    EXPECT_TRUE(inner.updates.empty());
    EXPECT_EQ(sim_opens(), 1);  // the nested calls opened nothing ...
    EXPECT_EQ(printed.find("could not open"), std::string::npos);  // ... nor tried to
    EXPECT_EQ(
        mask_durations(outer.updates),
        loaded_job_updates("1 slaves found.\r\n",
                           identity_lines(TEST_VENDOR, TEST_PRODUCT, TEST_REVISION, TEST_SERIAL),
                           VERDICT_OK));
    EXPECT_FALSE(programming_job_running());
    // Once the first job has returned, the next one runs.
    recording_log after;
    EXPECT_TRUE(run_programming_job("sim", file.c_str(), after));
    EXPECT_EQ(after.updates.size(), 6u);
}

// A model of the thread's message queue behind a log control: a quit request that a pump
// retrieves is posted again with the same exit code, and the pump returns at once.
class queue_log final : public log_control {
  public:
    std::vector<std::string> texts;
    int pump_calls = 0;
    int quit_retrievals = 0;
    bool quit_pending = false;
    int quit_code = 0;
    int pending_messages = 0;  // ordinary messages (paint, clicks) waiting
    int dispatched = 0;

    void set_text(const std::string& text) override {
        texts.push_back(text);
        ++pending_messages;  // the control's paint message
    }
    void pump_pending_messages() override {
        ++pump_calls;
        if (pump_calls == 3) {  // the user closes the window during the first pumped update
            quit_pending = true;
            quit_code = 42;
        }
        while (quit_pending || pending_messages > 0) {
            if (quit_pending) {
                ++quit_retrievals;
                quit_pending = true;  // retrieved, then posted again with the same code
                return;
            }
            --pending_messages;
            ++dispatched;
        }
    }
};

TEST_F(JobTest, QuitRequestDuringAPumpStaysPendingAndTheJobCompletes) {
    const std::string file = write_file("image.bin", make_image(2048, 15));
    queue_log log;
    job_outcome outcome = job_outcome::refused;
    EXPECT_TRUE(run_programming_job("sim", file.c_str(), log, outcome));
    EXPECT_EQ(outcome, job_outcome::verified);
    EXPECT_EQ(log.pump_calls, 50);       // every pumped update still pumps ten times
    EXPECT_EQ(log.quit_retrievals, 48);  // each later pump ends when it retrieves the quit
    EXPECT_TRUE(log.quit_pending);
    EXPECT_EQ(log.quit_code, 42);
    ASSERT_EQ(log.texts.size(), 6u);
    EXPECT_TRUE(log.texts.back().ends_with(std::string(VERDICT_OK) + END));
    EXPECT_FALSE(ecat_port_is_open(ecat_link_port));
}

TEST(ShowLog, ReplacesTheTextThenPumpsTenTimes) {
    recording_log log;
    show_log(log, "first\r\n");
    show_log(log, "second\r\n");
    const std::vector<log_update> expected = {{"first\r\n", 10}, {"second\r\n", 10}};
    EXPECT_EQ(log.updates, expected);
}

struct duration_case {
    int32_t seconds;
    int32_t microseconds;
    const char* printed;
};

TEST(StageDuration, PrintsMillisecondsWithThreeDecimals) {
    const duration_case cases[] = {
        {1, 500, "1000.500"},   {0, 5, "0.005"},         {0, 0, "0.000"},
        {0, 999999, "999.999"}, {2, 999999, "2999.999"}, {123, 456789, "123456.789"},
    };
    for (const auto& c : cases) {
        ecat_stamp elapsed;
        elapsed.seconds = c.seconds;
        elapsed.microseconds = c.microseconds;
        EXPECT_EQ(format_stage_duration_ms(elapsed), c.printed)
            << c.seconds << " s " << c.microseconds << " us";
    }
}

}  // namespace
