// What only the server store does: a server lost after a unit was begun keeps the finished
// records in the spool, written to the server exactly once when it is back. Runs under
// record_store_server.sh, which starts and stops the test's own server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "record_store.h"
#include "record_fixture.h"
#include "unique_temp_dir.h"

namespace {

production_record unit(const std::string& id) {
    production_record r = test_support::station_record(id);
    r.station = "bench-2";
    return r;
}

TEST(postgres_server, a_lost_server_keeps_finished_records_in_the_spool_until_it_is_back) {
    const char* base = std::getenv("QUORVEL_TEST_POSTGRES");
    const char* createdb = std::getenv("QUORVEL_TEST_POSTGRES_CREATEDB");
    const char* stop = std::getenv("QUORVEL_TEST_POSTGRES_STOP");
    const char* start = std::getenv("QUORVEL_TEST_POSTGRES_START");
    if (base == nullptr || createdb == nullptr || stop == nullptr || start == nullptr)
        GTEST_SKIP() << "no test server (run through record_store_server.sh)";
    const std::filesystem::path data = test_support::make_unique_temp_dir("quorvel-spool-");
    ASSERT_FALSE(data.empty());
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);  // the spool's folder
    std::random_device random;
    const std::string database = "quorvel_spool_" + std::to_string(random());
    ASSERT_EQ(std::system((std::string(createdb) + " " + database).c_str()), 0);
    const std::string location = std::string(base) + " dbname=" + database + " connect_timeout=2";

    std::string error;
    auto station = record_store_open(location, error);
    ASSERT_NE(station, nullptr) << error;
    ASSERT_TRUE(station->check(error)) << error;
    std::vector<production_record> records = {unit("u1")};
    ASSERT_TRUE(station->begin_unit(records, {{1000u, {}}}, error)) << error;
    ASSERT_EQ(records[0].serial, 1000u);

    ASSERT_EQ(std::system(stop), 0);
    records[0].outcome = "verified";
    error.clear();
    EXPECT_TRUE(station->finish_unit(records, error));  // kept, not lost
    EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
    EXPECT_NE(error.find("spool"), std::string::npos) << error;
    // While the server is away no unit can begin: none would be recorded.
    std::vector<production_record> next = {unit("u2")};
    EXPECT_FALSE(station->begin_unit(next, {{1000u, {}}}, error));

    ASSERT_EQ(std::system(start), 0);
    ASSERT_TRUE(station->begin_unit(next, {{1000u, {}}}, error)) << error;  // flushes first
    EXPECT_EQ(next[0].serial, 1001u);
    // A second flush of the same records (a crash after the write) leaves one record each.
    ASSERT_TRUE(station->finish_unit(records, error)) << error;
    std::vector<production_record> listed;
    auto reader = record_store_open(location, error);
    ASSERT_TRUE(reader->list({}, listed, error)) << error;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "u1");
    EXPECT_EQ(listed[0].outcome, "verified");
    EXPECT_EQ(listed[1].outcome, "started");
    bool spool_empty = true;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(data, ec))
        if (entry.is_regular_file())
            spool_empty = false;
    EXPECT_TRUE(spool_empty);
    std::filesystem::remove_all(data, ec);
}

}  // namespace
