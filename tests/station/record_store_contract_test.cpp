// The record store's contract, one body for every backend: serials given once per vendor ID and
// product code, returning units, refused and failed units, crashes between begin and finish,
// filters. The server backend runs where the test's own server is up (record_store_server.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "record_store.h"
#include "record_fixture.h"
#include "unique_temp_dir.h"

namespace {

constexpr uint32_t PRODUCT = 0x00044A01u;

// A store of one test: a fresh SQLite file, or a fresh database on the test's server.
struct backend {
    std::string name;
    // The location of a new, empty store; empty with a reason in `skip` where it cannot be had.
    std::function<std::string(std::string& skip)> make;
};

// Shown in test names and failures as its name, not its bytes.
void PrintTo(const backend& b, std::ostream* out) {
    *out << b.name;
}

std::string random_name(const char* prefix) {
    std::random_device random;
    return prefix + std::to_string(random()) + std::to_string(random());
}

std::string sqlite_store(std::string& skip) {
    const std::filesystem::path folder = test_support::make_unique_temp_dir("quorvel-record-");
    if (folder.empty())
        skip = "no temporary folder";
    return (folder / "sub" / "production.sqlite").string();
}

// QUORVEL_TEST_POSTGRES holds the server's key=value connection string without a database and
// QUORVEL_TEST_POSTGRES_CREATEDB the command that makes a database (its name appended).
std::string postgres_store(std::string& skip) {
    const char* base = std::getenv("QUORVEL_TEST_POSTGRES");
    const char* createdb = std::getenv("QUORVEL_TEST_POSTGRES_CREATEDB");
    if (base == nullptr || createdb == nullptr) {
        skip = "no test server (run through record_store_server.sh)";
        return {};
    }
    const std::string database = random_name("quorvel_test_");
    if (std::system((std::string(createdb) + " " + database).c_str()) != 0) {
        skip = "createdb failed";
        return {};
    }
    return std::string(base) + " dbname=" + database;
}

production_record unit_record(const std::string& id, uint32_t product = PRODUCT) {
    return test_support::station_record(id, product);
}

record_filter make_filter(std::optional<uint32_t> serial, std::optional<std::string> since = {},
                          std::optional<std::string> station = {},
                          std::optional<std::string> outcome = {}) {
    record_filter f;
    f.serial = serial;
    f.since = std::move(since);
    f.station = std::move(station);
    f.outcome = std::move(outcome);
    return f;
}
record_filter outcome_filter(const std::string& outcome) {
    return make_filter({}, {}, {}, outcome);
}

class record_store_contract : public ::testing::TestWithParam<backend> {
  protected:
    void SetUp() override {
        std::string skip;
        location_ = GetParam().make(skip);
        if (location_.empty())
            GTEST_SKIP() << GetParam().name << " skipped: " << skip;
        store_ = open();
        ASSERT_NE(store_, nullptr);
        std::string error;
        ASSERT_TRUE(store_->check(error)) << error;
    }

    void TearDown() override {
        store_.reset();
        if (GetParam().name == "sqlite" && !location_.empty()) {
            std::error_code ec;
            const std::filesystem::path file(location_);
            std::filesystem::remove_all(file.parent_path().parent_path(), ec);
        }
    }

    std::unique_ptr<record_store> open() {
        std::string error;
        auto store = record_store_open(location_, error);
        EXPECT_NE(store, nullptr) << error;
        return store;
    }

    // Begins a one-slave unit; the serial it got, or nullopt when begin_unit failed.
    std::optional<uint32_t> begin(const std::string& id, std::optional<uint32_t> from,
                                  std::optional<uint32_t> present = std::nullopt,
                                  uint32_t product = PRODUCT) {
        std::vector<production_record> records = {unit_record(id, product)};
        records[0].serial = 77;  // the image's
        std::string error;
        if (!store_->begin_unit(records, {serial_request{from, present}}, error))
            return std::nullopt;
        EXPECT_EQ(records[0].outcome, "started");
        return records[0].serial;
    }

    void finish(const std::string& id, uint32_t serial, const std::string& outcome) {
        production_record r = unit_record(id);
        r.serial = serial;
        r.outcome = outcome;
        r.words_written = 1024;
        r.write_ms = 812.5;
        std::string error;
        ASSERT_TRUE(store_->finish_unit({r}, error)) << error;
        EXPECT_EQ(error, "");
    }

    std::vector<production_record> all(const record_filter& filter = {}) {
        std::vector<production_record> records;
        std::string error;
        EXPECT_TRUE(store_->list(filter, records, error)) << error;
        return records;
    }

    std::string location_;
    std::unique_ptr<record_store> store_;
};

TEST_P(record_store_contract, serials_count_up_from_the_first_per_vendor_and_product) {
    EXPECT_EQ(begin("u1", 1000), 1000u);
    EXPECT_EQ(begin("u2", 1000), 1001u);
    EXPECT_EQ(begin("u3", 1000), 1002u);
    EXPECT_EQ(begin("other-product", 1000, std::nullopt, PRODUCT + 1), 1000u);
    // The next unused one at or above S: a higher S jumps, a lower S fills what is free below.
    EXPECT_EQ(begin("u4", 1001), 1003u);
    EXPECT_EQ(begin("u5", 5000), 5000u);
    EXPECT_EQ(begin("u6", 1000), 1004u);
    EXPECT_EQ(begin("u7", 999), 999u);
    EXPECT_EQ(begin("u8", 999), 1005u);
}

TEST_P(record_store_contract, without_a_first_serial_the_image_serial_is_kept) {
    EXPECT_EQ(begin("u1", std::nullopt), 77u);
    EXPECT_EQ(begin("u2", 77), 77u);  // 77 was written, not given: the store may give it
}

TEST_P(record_store_contract, a_returning_unit_keeps_its_serial) {
    EXPECT_EQ(begin("u1", 1000), 1000u);
    EXPECT_EQ(begin("u2", 1000), 1001u);
    EXPECT_EQ(begin("u1-again", 1000, 1000u), 1000u);
    // A serial the store never gave (another tool's) or gave to another product is renumbered.
    EXPECT_EQ(begin("foreign", 1000, 4242u), 1002u);
    EXPECT_EQ(begin("other-product", 1000, 1001u, PRODUCT + 1), 1000u);
    EXPECT_EQ(begin("u3", 1000), 1003u);
}

TEST_P(record_store_contract, a_unit_of_two_slaves_gets_two_serials_or_none) {
    std::vector<production_record> records = {unit_record("a1"), unit_record("a2")};
    records[1].position = 2;
    std::string error;
    ASSERT_TRUE(store_->begin_unit(records, {{1000u, std::nullopt}, {1000u, 1000u}}, error))
        << error;
    EXPECT_EQ(records[0].serial, 1000u);
    EXPECT_EQ(records[1].serial, 1001u);  // the same present serial twice in a unit: renumbered
    // A unit that fails part-way (a record id used before) stores nothing and takes no serial.
    std::vector<production_record> failing = {unit_record("b1"), unit_record("a1")};
    EXPECT_FALSE(store_->begin_unit(failing, {{1000u, {}}, {1000u, {}}}, error));
    EXPECT_NE(error, "");
    EXPECT_EQ(all().size(), 2u);
    EXPECT_EQ(begin("c1", 1000), 1002u);
}

TEST_P(record_store_contract, refused_units_take_no_serial) {
    production_record refused = unit_record("refused-1");
    refused.outcome = "refused_identity";
    std::string error;
    ASSERT_TRUE(store_->record_refused({refused}, error)) << error;
    EXPECT_EQ(begin("u1", 1000), 1000u);
    const auto records = all();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, "refused_identity");
}

TEST_P(record_store_contract, a_failed_unit_keeps_its_serial_taken) {
    ASSERT_EQ(begin("u1", 1000), 1000u);
    finish("u1", 1000, "device_fault");
    EXPECT_EQ(begin("u2", 1000), 1001u);
    const auto failed = all(outcome_filter("device_fault"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].serial, 1000u);
    EXPECT_EQ(failed[0].words_written, 1024u);
}

TEST_P(record_store_contract, finishing_replaces_the_started_record_by_id) {
    ASSERT_EQ(begin("u1", 1000), 1000u);
    finish("u1", 1000, "verified");
    finish("u1", 1000, "verified");  // written again (a spool flushed twice): still one record
    const auto records = all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, "verified");
    EXPECT_DOUBLE_EQ(records[0].write_ms, 812.5);
}

TEST_P(record_store_contract, a_crash_between_begin_and_finish_leaves_a_started_record) {
    ASSERT_EQ(begin("u1", 1000), 1000u);
    store_.reset();  // the station's process ends without finishing the unit
    store_ = open();
    EXPECT_EQ(begin("u2", 1000), 1001u);
    const auto started = all(outcome_filter("started"));
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].id, "u1");
    EXPECT_EQ(started[0].serial, 1000u);
}

TEST_P(record_store_contract, the_last_serial_is_given_once) {
    EXPECT_EQ(begin("u1", 0xFFFFFFFFu), 0xFFFFFFFFu);
    std::vector<production_record> records = {unit_record("u2")};
    std::string error;
    EXPECT_FALSE(store_->begin_unit(records, {{0xFFFFFFFFu, {}}}, error));
    EXPECT_NE(error.find("no serial number is left"), std::string::npos) << error;
    EXPECT_EQ(all().size(), 1u);
}

TEST_P(record_store_contract, records_keep_every_field_and_filters_select) {
    production_record r = unit_record("f1");
    r.station = "bench, \"east\"";
    r.serial_before = 0;
    r.esi_device = "QDIO-44\nrev 3";
    r.backup = "/backups/slave1.bin";
    r.time = "2026-12-16T08:00:00Z";
    r.outcome = "verified";
    std::string error;
    ASSERT_TRUE(store_->record_refused({r}, error)) << error;
    ASSERT_EQ(begin("f2", 1000), 1000u);  // time 2026-12-17T19:53:38Z, station bench-1
    const auto records = all();
    ASSERT_EQ(records.size(), 2u);
    const production_record& back = records[0];
    EXPECT_EQ(back.station, r.station);
    EXPECT_EQ(back.serial_before, 0u);
    EXPECT_EQ(back.esi_device, r.esi_device);
    EXPECT_EQ(back.backup, r.backup);
    EXPECT_EQ(back.image_sha256, r.image_sha256);
    EXPECT_FALSE(records[1].serial_before.has_value());
    EXPECT_FALSE(records[1].esi_device.has_value());

    struct filter_case {
        record_filter filter;
        std::vector<std::string> ids;
    };
    const std::vector<filter_case> cases = {
        {{}, {"f1", "f2"}},
        {make_filter(1000u), {"f2"}},
        {make_filter(1001u), {}},
        {make_filter({}, "2026-12-17"), {"f2"}},
        {make_filter({}, "2026-12-16T08:00:00"), {"f1", "f2"}},
        {make_filter({}, "2026-12-16T08:00:01"), {"f2"}},
        {make_filter({}, {}, "bench, \"east\""), {"f1"}},
        {make_filter({}, {}, "bench-1' OR '1'='1"), {}},
        {outcome_filter("started"), {"f2"}},
        {make_filter(1000u, {}, {}, "verified"), {}},
    };
    for (const filter_case& c : cases) {
        std::vector<std::string> ids;
        for (const auto& found : all(c.filter))
            ids.push_back(found.id);
        EXPECT_EQ(ids, c.ids);
    }
}

std::string backend_name(const ::testing::TestParamInfo<backend>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(backends, record_store_contract,
                         ::testing::Values(backend{"sqlite", sqlite_store},
                                           backend{"postgres", postgres_store}),
                         backend_name);

}  // namespace
