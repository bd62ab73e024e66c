// The progress of the write and read stages: reported between words to a control that shows it,
// pumped at most every 50 ms, and leaving the log's updates as they are.
#include "job_progress.h"

#include <gtest/gtest.h>

#include "job_fixture.h"

namespace {

// A recording log control that shows progress: every report, and every pump that follows one.
class progress_log final : public log_control {
  public:
    struct report {
        job_stage stage;
        int32_t done;
        int32_t total;
    };
    recording_log updates;  // the log updates and their own pumps
    std::vector<report> reports;
    std::vector<int64_t> progress_pump_us;  // virtual time of each pump between words
    const ecat_virtual_time* clock = nullptr;

    void set_text(const std::string& text) override {
        updates.set_text(text);
        reported_ = false;
    }
    void pump_pending_messages() override {
        if (reported_) {
            progress_pump_us.push_back(clock->peek_us());
            reported_ = false;
        } else {
            updates.pump_pending_messages();
        }
    }
    bool shows_progress() const override { return true; }
    void show_progress(job_stage stage, int32_t done, int32_t total) override {
        reports.push_back({stage, done, total});
        reported_ = true;
    }

  private:
    bool reported_ = false;
};

std::vector<progress_log::report> of_stage(const std::vector<progress_log::report>& all,
                                           job_stage stage) {
    std::vector<progress_log::report> picked;
    for (const auto& r : all) {
        if (r.stage == stage)
            picked.push_back(r);
    }
    return picked;
}

TEST_F(JobTest, StagesReportProgressAndPumpAtMostEvery50msWithTheLogUnchanged) {
    const std::string file = write_file("image.bin", make_image(2048, 15));
    progress_log log;
    log.clock = &time_;
    job_outcome outcome = job_outcome::refused;
    // A 3 ms write cycle: the write stage lasts seconds, the read stage a fraction of one.
    ASSERT_TRUE(run_programming_job("sim:twr=3000", file.c_str(), log, outcome));
    EXPECT_EQ(outcome, job_outcome::verified);

    // The log's updates and their pumps are those of a job without progress.
    EXPECT_EQ(
        mask_durations(log.updates.updates),
        loaded_job_updates("1 slaves found.\r\n",
                           identity_lines(TEST_VENDOR, TEST_PRODUCT, TEST_REVISION, TEST_SERIAL),
                           VERDICT_OK));

    // Each stage runs from 0 to its total without going back, and the total stays the same
    // throughout the stage (the read's comes from the written image before the header is read).
    const auto writing = of_stage(log.reports, job_stage::writing);
    ASSERT_GE(writing.size(), 3u);
    EXPECT_EQ(writing.front().done, 0);
    EXPECT_EQ(writing.back().done, 2048);
    const auto reading = of_stage(log.reports, job_stage::reading);
    ASSERT_GE(reading.size(), 2u);
    EXPECT_EQ(reading.front().done, 0);
    EXPECT_EQ(reading.back().done, 2048);
    for (const auto* stage : {&writing, &reading}) {
        for (size_t i = 1; i < stage->size(); ++i) {
            EXPECT_GE((*stage)[i].done, (*stage)[i - 1].done) << "report " << i;
            EXPECT_EQ((*stage)[i].total, stage->front().total) << "report " << i;
            EXPECT_LE((*stage)[i].done, (*stage)[i].total) << "report " << i;
        }
    }
    EXPECT_EQ(reading.front().total, 2048);
    // All writing reports come before the first reading one.
    EXPECT_EQ(log.reports[writing.size()].stage, job_stage::reading);

    // Pumps between words: no two closer than 50 ms, and about one per 50 ms of each stage.
    const auto& pumps = log.progress_pump_us;
    for (size_t i = 1; i < pumps.size(); ++i)
        EXPECT_GE(pumps[i] - pumps[i - 1], int64_t{JOB_PROGRESS_INTERVAL_US}) << "pump " << i;
    const double interval_ms = JOB_PROGRESS_INTERVAL_US / 1000.0;
    const double stages_ms =
        stage_ms(log.updates.final_text(), "write") + stage_ms(log.updates.final_text(), "read");
    ASSERT_GT(stages_ms, 10 * interval_ms);
    // A pump waits for the word under way to end: a word here takes at most about 5 ms.
    const double word_ms = 5.0;
    EXPECT_GE(static_cast<double>(pumps.size()), stages_ms / (interval_ms + word_ms) - 2);
    EXPECT_LE(static_cast<double>(pumps.size()), stages_ms / interval_ms + 1);
}

}  // namespace
