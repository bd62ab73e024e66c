// The station on the in-process simulated segment under the virtual clock, with an in-memory
// record store: serial numbers, returning units, refusals, the slave controller's rejection,
// SIGINT between and during units, and what each unit's EEPROM holds afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "exit_status.h"
#include "fake_record_store.h"
#include "ops_fixture.h"
#include "sha256.h"
#include "sim_backend.h"
#include "station_loop.h"
#include "unique_temp_dir.h"

namespace {

class event_sink final : public station_sink {
  public:
    std::vector<station_verdict> verdicts;
    int waits = 0;
    int removals = 0;
    int store_backs = 0;
    std::function<void()> on_wait;
    std::function<void(const station_verdict&)> on_verdict;

    void waiting_for_unit() override {
        ++waits;
        if (on_wait)
            on_wait();
    }
    void unit_found(int) override {}
    void verdict(const station_verdict& v) override {
        verdicts.push_back(v);
        if (on_verdict)
            on_verdict(v);
    }
    void remove_unit() override { ++removals; }
    void store_back() override { ++store_backs; }
    void warning(const std::string& message) override { ADD_FAILURE() << message; }
};

sii_image with_serial(sii_image image, uint32_t serial) {
    image.set_dword(SII_WORD_SERIAL, serial);
    return image;
}

class station_test : public ::testing::Test {
  protected:
    ecat_virtual_time clock_;
    ecat_clock_source_guard clock_guard_{clock_};
    std::atomic<bool> cancel_{false};
    fake_record_store store_;
    event_sink sink_;
    action_progress progress_;
    std::filesystem::path folder_ = test_support::make_unique_temp_dir("quorvel_station_test_");
    sii_image image_ = test_image(0x51, 0x1000);

    void TearDown() override { std::filesystem::remove_all(folder_); }

    station_options options(bool once = false) {
        station_options o;
        o.adapter = "sim";
        o.image = image_;
        o.image_path = "image.bin";
        o.serial_from = 1000;
        o.station = "line-1";
        o.version = "test";
        o.once = once;
        return o;
    }

    std::string file_of(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // The station on "sim:OPTIONS" (fast timing), the segment closed (and saved) afterwards.
    station_result run(const std::string& sim_options, const station_options& o) {
        sim_register_capture_backend();
        cancel_ = false;
        link_request request;
        request.adapter = "sim:timing=fast" + (sim_options.empty() ? "" : "," + sim_options);
        request.cancel = &cancel_;
        request.time = &clock_;
        std::string error;
        std::unique_ptr<device_link> link = device_link_open(request, error);
        EXPECT_TRUE(link) << error;
        if (!link)
            return {};
        station_context context{*link, store_, sink_, clock_, &cancel_, &progress_, nullptr};
        const station_result result = station_run(context, o);
        EXPECT_TRUE(link->close(error)) << error;
        return result;
    }

    std::vector<uint8_t> saved(const std::string& name) { return file_bytes(folder_ / name); }
};

TEST_F(station_test, blank_units_get_serials_from_serial_from_and_hold_them_verified) {
    std::filesystem::create_directories(folder_ / "units");
    sink_.on_verdict = [this](const station_verdict&) {
        if (sink_.verdicts.size() == 5)
            cancel_ = true;  // SIGINT once the fifth unit's verdict is shown
    };
    const station_result result =
        run("units=5:300,saveall=" + (folder_ / "units").string(), options());

    EXPECT_EQ(result.exit, OPS_EXIT_DONE);
    EXPECT_EQ(result.passed, 5);
    EXPECT_EQ(result.failed, 0);
    ASSERT_EQ(store_.records.size(), 5u);
    std::set<std::string> ids;
    for (uint32_t u = 1; u <= 5; ++u) {
        SCOPED_TRACE(u);
        const production_record& r = store_.records[u - 1];
        const sii_image expected = with_serial(image_, 999 + u);
        EXPECT_EQ(r.serial, 999 + u);
        EXPECT_EQ(r.outcome, "verified");
        EXPECT_FALSE(r.serial_before.has_value()) << "a blank EEPROM holds no serial";
        EXPECT_EQ(r.vendor_id, 0x51u);
        EXPECT_EQ(r.product_code, 0x1000u);
        EXPECT_EQ(r.station, "line-1");
        EXPECT_EQ(r.image_sha256, sha256_hex(expected.bytes));
        EXPECT_GT(r.words_written, 0u);
        ids.insert(r.id);
        const std::vector<uint8_t> eeprom =
            saved("units/unit" + std::to_string(u) + "_slave1.bin");
        ASSERT_GE(eeprom.size(), expected.bytes.size());
        EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), eeprom.begin()))
            << "the unit's EEPROM holds the image with its serial";
        const station_verdict& v = sink_.verdicts[u - 1];
        EXPECT_TRUE(v.pass);
        EXPECT_EQ(v.passed, static_cast<int>(u));
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(sink_.removals, 5) << "\"remove the unit\" after every verdict";
}

// One unit per case, each with --once, all on one store: a returning unit keeps its serial, a
// unit with a serial the store never gave is renumbered, a unit of another identity is refused
// and takes none, and a unit the slave controller rejects fails with its serial kept taken. A
// blank unit's serial_before is empty; a written header's 0xFFFFFFFF is recorded as found.
TEST_F(station_test, once_per_unit_returning_refused_and_rejected_units) {
    sii_image alias_7 = image_;
    sii_set_alias(alias_7, 7);
    const std::string first = (folder_ / "first.bin").string();
    struct unit_case {
        const char* name;
        std::string sim_options;
        sii_image image;
        int exit;
        const char* outcome;
        uint32_t serial;
        std::optional<uint32_t> serial_before;
    };
    const unit_case cases[] = {
        {"blank", "save=" + first, image_, 0, "verified", 1000, std::nullopt},
        {"returning", "eeprom=" + first, image_, 0, "verified", 1000, 1000},
        {"a serial the store never gave", "eeprom=" + file_of("own.bin", image_.bytes), image_,
         0, "verified", 1001, 0x1234},
        {"another identity",
         "eeprom=" + file_of("other.bin", test_image(0x52, 0x1000).bytes), image_,
         OPS_EXIT_IDENTITY, "refused_identity", 0x1234, 0x1234},
        {"rejected by the slave controller (alias loaded at power-up)",
         "eeprom=" + file_of("loaded.bin", image_.bytes), alias_7, OPS_EXIT_REJECTED_BY_ESC,
         "rejected_by_esc", 1002, 0x1234},
        {"the next blank one", "", image_, 0, "verified", 1003, std::nullopt},
        {"a written header whose serial words hold 0xFFFFFFFF",
         "eeprom=" + file_of("ffff.bin", with_serial(image_, 0xFFFFFFFF).bytes), image_, 0,
         "verified", 1004, 0xFFFFFFFF},
    };
    for (const unit_case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = store_.records.size();
        station_options o = options(true);
        o.image = c.image;
        const station_result result = run(c.sim_options, o);
        EXPECT_EQ(result.exit, c.exit);
        ASSERT_EQ(store_.records.size(), before + 1);
        const production_record& r = store_.records.back();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.serial, c.serial);
        EXPECT_EQ(r.serial_before, c.serial_before);
        ASSERT_FALSE(sink_.verdicts.empty());
        EXPECT_EQ(sink_.verdicts.back().pass, c.exit == 0) << sink_.verdicts.back().reason;
        if (c.exit == OPS_EXIT_REJECTED_BY_ESC) {
            EXPECT_NE(sink_.verdicts.back().reason.find("the slave controller rejects the header"),
                      std::string::npos)
                << sink_.verdicts.back().reason;
        }
    }
    EXPECT_EQ(store_.records[3].vendor_id, 0x52u) << "the refused unit as found";
}

TEST_F(station_test, sigint_between_units_ends_with_0_and_during_a_unit_with_130) {
    // Between units: while waiting for the second one.
    sink_.on_wait = [this] {
        if (sink_.waits == 2)
            cancel_ = true;
    };
    station_result result = run("units=3:300", options());
    EXPECT_EQ(result.exit, OPS_EXIT_DONE);
    EXPECT_EQ(result.passed, 1);
    ASSERT_EQ(store_.records.size(), 1u);
    EXPECT_EQ(store_.records[0].outcome, "verified");

    // During a unit: SIGINT in the middle of the write stops it at the next word.
    sink_.on_wait = nullptr;
    progress_.action = [this](const slave_progress& p) {
        if (p.stage == progress_stage::writing && p.words_written >= 10)
            cancel_ = true;
    };
    result = run("units=3:300", options());
    EXPECT_EQ(result.exit, OPS_EXIT_INTERRUPTED);
    ASSERT_EQ(store_.records.size(), 2u);
    const production_record& r = store_.records[1];
    EXPECT_EQ(r.outcome, "interrupted");
    EXPECT_EQ(r.serial, 1001u) << "its serial stays taken";
    EXPECT_GE(r.words_written, 10u);
    EXPECT_LT(r.words_written, image_.word_count());

    // The next station start gives the next serial.
    progress_.action = nullptr;
    result = run("", options(true));
    EXPECT_EQ(result.exit, OPS_EXIT_DONE);
    EXPECT_EQ(store_.records.back().serial, 1002u);
}

TEST_F(station_test, a_store_that_fails_ends_the_station_before_any_write) {
    store_.fail = true;
    const station_result result = run("", options());
    EXPECT_EQ(result.exit, OPS_EXIT_FILE);
    EXPECT_NE(result.error.find("the store is gone"), std::string::npos) << result.error;
    EXPECT_TRUE(store_.records.empty());
    ASSERT_EQ(sink_.verdicts.size(), 1u);
    EXPECT_FALSE(sink_.verdicts[0].pass);
    ASSERT_EQ(sink_.verdicts[0].records.size(), 1u);
    EXPECT_EQ(sink_.verdicts[0].records[0].serial, 0u) << "the blank unit took no serial";
    EXPECT_EQ(sim_last_opened_segment()->counters().eeprom_words_written, 0u);
}

// A store out of reach when a unit arrives, or lost between the unit's arrival and its serial:
// the unit is not written, its verdict says so, the store is tried again after 0.5, 1, 2, 4, 5,
// 5 s (doubling up to the bound), and once it is back the same unit is programmed and the next.
TEST_F(station_test, a_store_out_of_reach_leaves_the_unit_untouched_until_it_is_back) {
    struct outage_case {
        const char* name;
        int first_lost;   // the reachable() call from which the store is away, for six calls
        bool fail_begin;  // the serial's transaction fails first (the store was just lost)
    };
    const outage_case cases[] = {
        {"out of reach when the unit arrives", 1, false},
        {"lost after the unit arrived, before its serial", 2, true},
    };
    constexpr int LOST_CALLS = 6;
    for (const outage_case& c : cases) {
        SCOPED_TRACE(c.name);
        store_ = fake_record_store{};
        sink_ = event_sink{};
        int calls = 0;
        std::vector<int64_t> lost_at_us;
        uint32_t words_while_lost = 0;
        store_.on_reach = [&] {
            ++calls;
            store_.unreachable = calls >= c.first_lost && calls < c.first_lost + LOST_CALLS;
            store_.fail = c.fail_begin && calls == 1;
            if (calls >= c.first_lost && calls <= c.first_lost + LOST_CALLS) {
                lost_at_us.push_back(clock_.peek_us());
                words_while_lost += sim_last_opened_segment()->counters().eeprom_words_written;
            }
        };
        sink_.on_verdict = [this](const station_verdict&) {
            if (sink_.verdicts.size() == 3)
                cancel_ = true;
        };
        const station_result result = run("units=2:300", options());

        EXPECT_EQ(result.exit, OPS_EXIT_DONE);
        EXPECT_EQ(words_while_lost, 0u) << "a word written while the store was away";
        ASSERT_EQ(sink_.verdicts.size(), 3u);
        const station_verdict& untouched = sink_.verdicts[0];
        EXPECT_TRUE(untouched.untouched);
        EXPECT_FALSE(untouched.pass);
        EXPECT_EQ(untouched.reason,
                  "the record store cannot be reached: the test's server is away; the unit was "
                  "not touched");
        EXPECT_TRUE(untouched.records.empty());
        EXPECT_EQ(untouched.failed, 0) << "an untouched unit is not counted";
        EXPECT_EQ(result.passed, 2);
        EXPECT_EQ(result.failed, 0);
        EXPECT_EQ(sink_.store_backs, 1);
        std::vector<int64_t> waits_ms;
        for (size_t i = 1; i < lost_at_us.size(); ++i)
            waits_ms.push_back((lost_at_us[i] - lost_at_us[i - 1]) / 1000);
        EXPECT_EQ(waits_ms, (std::vector<int64_t>{500, 1000, 2000, 4000, 5000, 5000}));
        // The same unit, then the next: each once, with the serials in order (the untouched
        // unit took none).
        ASSERT_EQ(store_.records.size(), 2u);
        EXPECT_EQ(store_.records[0].serial, 1000u);
        EXPECT_EQ(store_.records[1].serial, 1001u);
        EXPECT_EQ(store_.records[0].outcome, "verified");
        EXPECT_TRUE(sink_.verdicts[1].pass && sink_.verdicts[2].pass);
    }

    // With --once the station does not wait: it ends with 2 and the sentence.
    store_ = fake_record_store{};
    sink_ = event_sink{};
    store_.unreachable = true;
    const station_result result = run("", options(true));
    EXPECT_EQ(result.exit, OPS_EXIT_FILE);
    EXPECT_EQ(result.error,
              "the record store cannot be reached: the test's server is away; the unit was not "
              "touched");
    EXPECT_TRUE(store_.records.empty());
    EXPECT_EQ(sim_last_opened_segment()->counters().eeprom_words_written, 0u);
}

}  // namespace
