// The record store in an SQLite file: one PC's stations share it through SQLite's locks; every
// unit's serial is taken in an immediate transaction, so two processes never take the same one.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record_sql.h"
#include "record_store_backends.h"

namespace {

// How long a write waits for another program's lock on the file before it gives up.
constexpr int busy_bound_ms = 10000;
// The schema this release makes; a file of a later one is not touched.
constexpr int schema_version = 1;

const char* const SCHEMA_V1[] = {
    "CREATE TABLE records (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
    "\"time\" TEXT NOT NULL, station TEXT NOT NULL, adapter TEXT NOT NULL, \"position\" INTEGER "
    "NOT NULL, vendor_id INTEGER NOT NULL, product_code INTEGER NOT NULL, revision INTEGER NOT "
    "NULL, serial_before INTEGER, serial INTEGER NOT NULL, image_source TEXT NOT NULL, "
    "image_sha256 TEXT NOT NULL, esi_device TEXT, outcome TEXT NOT NULL, words_written INTEGER "
    "NOT NULL, write_ms REAL NOT NULL, read_ms REAL NOT NULL, backup TEXT, version TEXT NOT "
    "NULL)",
    "CREATE INDEX records_serial ON records (serial)",
    "CREATE INDEX records_time ON records (\"time\")",
    "CREATE TABLE serial_counters (vendor_id INTEGER NOT NULL, product_code INTEGER NOT NULL, "
    "last_serial INTEGER, PRIMARY KEY (vendor_id, product_code))",
    "CREATE TABLE given_serials (vendor_id INTEGER NOT NULL, product_code INTEGER NOT NULL, "
    "serial INTEGER NOT NULL, record_id TEXT NOT NULL, PRIMARY KEY (vendor_id, product_code, "
    "serial))",
};

// "$N" placeholders as SQLite's numbered "?N".
std::string sqlite_placeholders(const std::string& sql) {
    std::string out = sql;
    for (char& c : out)
        if (c == '$')
            c = '?';
    return out;
}

class sqlite_store final : public record_store, private sql_connection {
  public:
    explicit sqlite_store(std::string path) : path_(std::move(path)) {}
    ~sqlite_store() override {
        if (db_ != nullptr)
            sqlite3_close(db_);
    }

    bool check(std::string& error) override { return ready(error); }

    bool begin_unit(std::vector<production_record>& records,
                    const std::vector<serial_request>& serials, std::string& error) override {
        std::vector<production_record> work = records;
        if (!transaction(
                error, [&](std::string& e) { return record_sql_begin(*this, {}, work, serials, e); }))
            return false;
        records = std::move(work);
        return true;
    }

    bool finish_unit(const std::vector<production_record>& records, std::string& error) override {
        return transaction(error, [&](std::string& e) { return record_sql_put(*this, records, e); });
    }

    bool record_refused(const std::vector<production_record>& records,
                        std::string& error) override {
        return transaction(error, [&](std::string& e) { return record_sql_put(*this, records, e); });
    }

    bool list(const record_filter& filter, std::vector<production_record>& records,
              std::string& error) override {
        if (!ready(error))
            return false;
        if (!record_sql_list(*this, filter, records, error)) {
            error = "cannot read the record store " + path_ + ": " + error;
            return false;
        }
        return true;
    }

  private:
    bool exec(const std::string& sql, const std::vector<sql_param>& params,
              std::vector<sql_row>* rows, std::string& error) override {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sqlite_placeholders(sql).c_str(), -1, &statement, nullptr) !=
            SQLITE_OK) {
            // Reading the schema takes a lock too: another program's lock past the bound is the
            // same "held by another program" as a step's.
            const int code = sqlite3_errcode(db_);
            busy_ = code == SQLITE_BUSY || code == SQLITE_LOCKED;
            error = sqlite3_errmsg(db_);
            return false;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            const sql_param& p = params[i];
            if (const auto* n = std::get_if<int64_t>(&p))
                sqlite3_bind_int64(statement, index, *n);
            else if (const auto* d = std::get_if<double>(&p))
                sqlite3_bind_double(statement, index, *d);
            else if (const auto* s = std::get_if<std::string>(&p))
                sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(statement, index);
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            if (rows == nullptr)
                continue;
            const int columns = sqlite3_column_count(statement);
            sql_row row(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_NULL)
                    continue;
                const auto* text = sqlite3_column_text(statement, c);
                row[static_cast<size_t>(c)] =
                    std::string(reinterpret_cast<const char*>(text),
                                static_cast<size_t>(sqlite3_column_bytes(statement, c)));
            }
            rows->push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE) {
            busy_ = step == SQLITE_BUSY || step == SQLITE_LOCKED;
            error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

    bool exec_plain(const char* sql, std::string& error) { return exec(sql, {}, nullptr, error); }

    std::string busy_message() const {
        return "the record store " + path_ + " is held by another program for more than " +
               std::to_string(busy_bound_ms / 1000) +
               " s; close the program that has it open (a database browser, another "
               "quorvel records) and try again";
    }

    // Runs `body` in an immediate transaction (the write lock taken at its start, so that two
    // processes never interleave), committed when it succeeds and rolled back otherwise.
    template <typename Body>
    bool transaction(std::string& error, Body body) {
        if (!ready(error))
            return false;
        busy_ = false;
        std::string detail;
        if (!exec_plain("BEGIN IMMEDIATE", detail)) {
            error = busy_ ? busy_message()
                          : "cannot write to the record store " + path_ + ": " + detail;
            return false;
        }
        if (!body(detail) || !exec_plain("COMMIT", detail)) {
            const bool busy = busy_;
            std::string ignored;
            exec_plain("ROLLBACK", ignored);
            error = busy ? busy_message()
                         : "cannot write to the record store " + path_ + ": " + detail;
            return false;
        }
        return true;
    }

    // Opens the file (making it and its folder) and brings its schema to this release's.
    bool ready(std::string& error) {
        if (db_ != nullptr)
            return true;
        if (path_.empty()) {
            error = "no record store: give --record or set QUORVEL_RECORD (no home folder to "
                    "keep the default store in)";
            return false;
        }
        const std::filesystem::path file = std::filesystem::path(path_);
        std::error_code ec;
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            error = "cannot make the folder of the record store " + path_ + ": " + ec.message();
            return false;
        }
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            error = "cannot open the record store " + path_ + ": " +
                    (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
            close();
            return false;
        }
        sqlite3_busy_timeout(db_, busy_bound_ms);
        std::string detail;
        // A finished record must survive a crash or a power cut: every commit reaches the disk.
        // Readers (quorvel records) do not stop a station's writes in WAL mode.
        std::vector<sql_row> mode;
        exec("PRAGMA journal_mode = WAL", {}, &mode, detail);
        if (!exec_plain("PRAGMA synchronous = FULL", detail) || !migrate(detail)) {
            error = busy_ ? busy_message() : "cannot use the record store " + path_ + ": " + detail;
            close();
            return false;
        }
        return true;
    }

    bool migrate(std::string& error) {
        busy_ = false;
        std::vector<sql_row> rows;
        if (!exec("PRAGMA user_version", {}, &rows, error))
            return false;
        int version = rows.empty() || rows[0].empty() ? 0 : std::stoi(rows[0][0].value_or("0"));
        if (version == schema_version)
            return true;
        if (!exec_plain("BEGIN IMMEDIATE", error))
            return false;
        // Read again under the lock: another station may have made the schema meanwhile.
        rows.clear();
        bool done = exec("PRAGMA user_version", {}, &rows, error);
        version = done && !rows.empty() && !rows[0].empty() ? std::stoi(rows[0][0].value_or("0"))
                                                            : 0;
        if (done && version > schema_version) {
            error = "it was made by a later release of quorvel (schema " +
                    std::to_string(version) + "; this release knows up to " +
                    std::to_string(schema_version) + ")";
            done = false;
        }
        if (done && version == 0) {
            for (const char* statement : SCHEMA_V1)
                done = done && exec_plain(statement, error);
            done = done && exec_plain("PRAGMA user_version = 1", error);
        }
        // Later schemas add their steps here, each from the version before.
        if (done && exec_plain("COMMIT", error))
            return true;
        std::string ignored;
        exec_plain("ROLLBACK", ignored);
        return false;
    }

    void close() {
        if (db_ != nullptr)
            sqlite3_close(db_);
        db_ = nullptr;
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    bool busy_ = false;  // the last statement failed on another program's lock
};

}  // namespace

std::unique_ptr<record_store> record_store_sqlite(const std::string& path) {
    return std::make_unique<sqlite_store>(path);
}
