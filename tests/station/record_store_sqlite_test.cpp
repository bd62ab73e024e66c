// What only the SQLite store does: its schema version in the file, the bounded wait for another
// program's lock; and how stores are named (file or server, the password never shown).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "record_store.h"
#include "unique_temp_dir.h"

namespace {

// Each test gets its own fresh temporary folder, and path_ names a file in it that does not exist
// yet, so the store creates it; TearDown removes the folder whatever the test left behind.
class sqlite_file : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test_support::make_unique_temp_dir("quorvel-sqlite-");
        ASSERT_FALSE(folder_.empty());
        path_ = (folder_ / "production.sqlite").string();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::filesystem::path folder_;
    std::string path_;
};

int user_version(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    const int version = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

// A first check writes version 1 into a new file; a file whose version is higher than the store's
// own must be refused by check, with its version left as it was.
TEST_F(sqlite_file, the_schema_version_is_in_the_file_and_a_later_one_is_refused) {
    std::string error;
    auto store = record_store_open(path_, error);
    ASSERT_TRUE(store->check(error)) << error;
    EXPECT_EQ(user_version(path_), 1);
    // Drops the store so its connection is closed before the raw connection below rewrites the
    // version.
    store.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    store = record_store_open(path_, error);
    EXPECT_FALSE(store->check(error));
    EXPECT_NE(error.find("later release"), std::string::npos) << error;
    // The refusal must not rewrite or downgrade the version it found.
    EXPECT_EQ(user_version(path_), 7);  // not touched
}

TEST_F(sqlite_file, a_file_that_is_no_database_is_said_as_such) {
    // The file exists but holds plain text, so it is not a SQLite database; the store's error must
    // name the path.
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("these are not the records you are looking for\n", f);
    std::fclose(f);
    std::string error;
    auto store = record_store_open(path_, error);
    EXPECT_FALSE(store->check(error));
    EXPECT_NE(error.find(path_), std::string::npos) << error;
}

// Waits for the lock's bound (seconds): another program holds the file's write lock throughout.
TEST_F(sqlite_file, another_program_holding_the_lock_too_long_is_said_and_nothing_is_taken) {
    std::string error;
    auto store = record_store_open(path_, error);
    ASSERT_TRUE(store->check(error)) << error;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the file's write lock on the other connection and keeps it until the
    // ROLLBACK below, so begin_unit has to wait out its bound and give up.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // A record with only its id set is enough for begin_unit to take a serial.
    production_record r;
    r.id = "u1";
    std::vector<production_record> records = {r};
    EXPECT_FALSE(store->begin_unit(records, {{1000u, {}}}, error));
    EXPECT_NE(error.find("held by another program"), std::string::npos) << error;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // With the lock released, the first serial is still 1000, which shows the timed-out attempt
    // committed nothing.
    ASSERT_TRUE(store->begin_unit(records, {{1000u, {}}}, error)) << error;
    EXPECT_EQ(records[0].serial, 1000u);  // the failed attempt took none
}

TEST(record_store_names, files_and_servers_are_told_apart) {
    struct spec_case {
        const char* location;
        bool server;
    };
    // URI schemes and keyword=value strings, even with spaces around the '=', are servers; plain,
    // absolute and Windows paths are files, as is a relative path whose name contains '='.
    const spec_case cases[] = {
        {"postgresql://line@db.example/production", true},
        {"postgres://db.example", true},
        {"host=db.example dbname=production", true},
        {" dbname = production", true},
        {"production.sqlite", false},
        {"/var/lib/quorvel/production.sqlite", false},
        {"C:\\Quorvel\\production.sqlite", false},
        {"./a=b.sqlite", false},
    };
    for (const spec_case& c : cases)
        EXPECT_EQ(record_location_is_server(c.location), c.server) << c.location;
}

TEST(record_store_names, a_password_is_never_shown) {
    const std::string secret = "Tr0ub4dor";
    // The secret appears as the password of a URI, as a password keyword, and also as the value of
    // an unknown URI parameter.
    const std::string locations[] = {
        "postgresql://line:" + secret + "@localhost:1/production?connect_timeout=1",
        "host=localhost port=1 user=line password=" + secret + " dbname=production "
        "connect_timeout=1",
        "postgresql://line:" + secret + "@localhost:1/production?nonsense=" + secret,
    };
    for (const std::string& location : locations) {
        const std::string shown = record_store_display_name(location);
        EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
        std::string error;
        auto store = record_store_open(location, error);
        // A null store means the server store could not be opened at all, and that error must not
        // carry the secret either.
        if (store == nullptr) {  // no libpq here: said without the password too
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
            continue;
        }
        // Against localhost port 1 with a one-second connect timeout, check is expected to fail
        // quickly; the error must be non-empty and still hide the secret.
        EXPECT_FALSE(store->check(error));
        EXPECT_NE(error, "");
        EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
    // Where libpq is there to parse it, the server is named by its parts.
    std::string error;
    // Only when the store opens, so libpq can parse the location, is the host expected in the
    // display name.
    if (record_store_open(locations[0], error) != nullptr) {
        EXPECT_NE(record_store_display_name(locations[0]).find("localhost"), std::string::npos);
    }
}

}  // namespace
