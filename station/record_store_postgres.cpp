// The record store on a PostgreSQL server, shared by the stations of a line: serials taken under
// a row lock of their counter; finished records that cannot reach the server spooled locally and
// written, by id, when it is back. No message ever holds the connection string's password.
#include <cstdio>
#include <string>
#include <vector>

#include "pq_api.h"
#include "record_spool.h"
#include "record_sql.h"
#include "record_store_backends.h"

namespace {

// How long a connection attempt may take before the server counts as unreachable (a conninfo's
// own connect_timeout wins).
constexpr const char* connect_bound_s = "5";
constexpr int schema_version = 1;
// The advisory lock under which the schema is made or migrated: one station at a time.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7099569101522445105)";

const char* const SCHEMA_V1[] = {
    "CREATE TABLE records (seq BIGSERIAL PRIMARY KEY, id TEXT NOT NULL UNIQUE, \"time\" TEXT "
    "NOT NULL, station TEXT NOT NULL, adapter TEXT NOT NULL, \"position\" INTEGER NOT NULL, "
    "vendor_id BIGINT NOT NULL, product_code BIGINT NOT NULL, revision BIGINT NOT NULL, "
    "serial_before BIGINT, serial BIGINT NOT NULL, image_source TEXT NOT NULL, image_sha256 "
    "TEXT NOT NULL, esi_device TEXT, outcome TEXT NOT NULL, words_written BIGINT NOT NULL, "
    "write_ms DOUBLE PRECISION NOT NULL, read_ms DOUBLE PRECISION NOT NULL, backup TEXT, "
    "version TEXT NOT NULL)",
    "CREATE INDEX records_serial ON records (serial)",
    "CREATE INDEX records_time ON records (\"time\")",
    "CREATE TABLE serial_counters (vendor_id BIGINT NOT NULL, product_code BIGINT NOT NULL, "
    "last_serial BIGINT, PRIMARY KEY (vendor_id, product_code))",
    "CREATE TABLE given_serials (vendor_id BIGINT NOT NULL, product_code BIGINT NOT NULL, "
    "serial BIGINT NOT NULL, record_id TEXT NOT NULL, PRIMARY KEY (vendor_id, product_code, "
    "serial))",
    "INSERT INTO quorvel_schema (version) VALUES (1)",
};

// The connection string's parts as libpq reads them; false when it does not parse.
bool parse_conninfo(const pq::api& api, const std::string& conninfo,
                    std::vector<std::pair<std::string, std::string>>& parts) {
    char* message = nullptr;
    pq::conninfo_option* options = api.conninfo_parse(conninfo.c_str(), &message);
    if (message != nullptr)
        api.freemem(message);  // its text may quote the string: never shown
    if (options == nullptr)
        return false;
    for (const pq::conninfo_option* o = options; o->keyword != nullptr; ++o)
        if (o->val != nullptr && o->val[0] != '\0')
            parts.emplace_back(o->keyword, o->val);
    api.conninfo_free(options);
    return true;
}

std::string display_name(const pq::api* api, const std::string& conninfo) {
    std::vector<std::pair<std::string, std::string>> parts;
    if (api == nullptr || !parse_conninfo(*api, conninfo, parts))
        return "the PostgreSQL server (its connection string is not shown)";
    std::string shown;
    for (const auto& [key, value] : parts) {
        if (key == "host" || key == "hostaddr" || key == "port" || key == "dbname" ||
            key == "user" || key == "sslmode" || key == "service")
            shown += (shown.empty() ? "" : " ") + key + "=" + value;
    }
    return "the PostgreSQL server " + (shown.empty() ? std::string("(libpq's defaults)") : shown);
}

// libpq's message on one line: its line breaks and tabs as single spaces.
std::string trimmed(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const bool space = c == '\n' || c == '\t' || c == ' ';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

class postgres_store final : public record_store, private sql_connection {
  public:
    postgres_store(const pq::api& api, std::string conninfo, const std::string& spool_folder)
        : api_(api), conninfo_(std::move(conninfo)), spool_(spool_folder) {
        display_ = display_name(&api_, conninfo_);
        std::vector<std::pair<std::string, std::string>> parts;
        if (parse_conninfo(api_, conninfo_, parts))
            for (const auto& [key, value] : parts)
                if (key == "password")
                    password_ = value;
    }
    ~postgres_store() override { disconnect(); }

    bool check(std::string& error) override {
        if (!ready(error))
            return false;
        // A station starting up takes over what any station of this PC left in the spool.
        return flush(true, error);
    }

    bool reachable(std::string& error) override {
        // A connection the server dropped while the station waited still looks sound until it is
        // used: one round trip tells, and a lost one is made anew.
        std::string lost;
        if (connected() && !exec_plain("SELECT 1", lost))
            disconnect();
        return ready(error);
    }

    bool begin_unit(std::vector<production_record>& records,
                    const std::vector<serial_request>& serials, std::string& error) override {
        if (!ready(error) || !flush(false, error))
            return false;
        std::vector<production_record> work = records;
        const sql_dialect dialect{" FOR UPDATE"};
        if (!transaction(error, [&](std::string& e) {
                return record_sql_begin(*this, dialect, work, serials, e);
            }))
            return false;
        records = std::move(work);
        return true;
    }

    bool finish_unit(const std::vector<production_record>& records, std::string& error) override {
        return put_or_spool(records, error);
    }

    bool record_refused(const std::vector<production_record>& records,
                        std::string& error) override {
        return put_or_spool(records, error);
    }

    bool list(const record_filter& filter, std::vector<production_record>& records,
              std::string& error) override {
        if (!ready(error))
            return false;
        std::string detail;
        if (!record_sql_list(*this, filter, records, detail)) {
            error = "cannot read the records of " + display_ + ": " + detail;
            return false;
        }
        return true;
    }

  private:
    std::string redact(std::string text) const {
        if (password_.size() >= 3)
            for (size_t at = text.find(password_); at != std::string::npos;
                 at = text.find(password_, at))
                text.replace(at, password_.size(), "(password)");
        return trimmed(text);
    }

    void disconnect() {
        if (conn_ != nullptr)
            api_.finish(conn_);
        conn_ = nullptr;
    }

    bool connected() const { return conn_ != nullptr && api_.status(conn_) == pq::CONNECTION_OK; }

    bool connect(std::string& error) {
        if (connected())
            return true;
        disconnect();
        // The connection string comes last, so that its own settings win over these defaults.
        // A server that vanishes mid-statement (a cable pulled) is noticed by TCP keepalives and
        // the user timeout within seconds, instead of a station hanging on it.
        const char* keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                                  "keepalives_count", "tcp_user_timeout", "application_name",
                                  "dbname", nullptr};
        const char* values[] = {connect_bound_s, "5", "2", "3", "15000", "quorvel",
                                conninfo_.c_str(), nullptr};
        conn_ = api_.connectdb_params(keywords, values, 1);
        if (connected())
            return true;
        error = "the record store cannot be reached: " + display_ + ": " +
                (conn_ != nullptr ? redact(api_.error_message(conn_)) : "out of memory");
        disconnect();
        return false;
    }

    bool exec(const std::string& sql, const std::vector<sql_param>& params,
              std::vector<sql_row>* rows, std::string& error) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<pq::oid> types(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            const sql_param& p = params[i];
            if (const auto* n = std::get_if<int64_t>(&p)) {
                texts[i] = std::to_string(*n);
                types[i] = pq::OID_INT8;
            } else if (const auto* d = std::get_if<double>(&p)) {
                char text[40];
                std::snprintf(text, sizeof text, "%.17g", *d);
                texts[i] = text;
                types[i] = pq::OID_FLOAT8;
            } else if (const auto* s = std::get_if<std::string>(&p)) {
                texts[i] = *s;
                types[i] = pq::OID_TEXT;
            } else {
                continue;  // NULL
            }
            values[i] = texts[i].c_str();
        }
        pq::result* r = api_.exec_params(conn_, sql.c_str(), static_cast<int>(params.size()),
                                         types.data(), values.data(), nullptr, nullptr, 0);
        const int status = r != nullptr ? api_.result_status(r) : -1;
        if (status != pq::PGRES_COMMAND_OK && status != pq::PGRES_TUPLES_OK) {
            error = redact(r != nullptr ? api_.result_error_message(r) : api_.error_message(conn_));
            if (r != nullptr)
                api_.clear(r);
            return false;
        }
        if (rows != nullptr) {
            const int count = api_.ntuples(r);
            const int columns = api_.nfields(r);
            for (int row = 0; row < count; ++row) {
                sql_row values_of_row(static_cast<size_t>(columns));
                for (int c = 0; c < columns; ++c)
                    if (!api_.getisnull(r, row, c))
                        values_of_row[static_cast<size_t>(c)] = api_.getvalue(r, row, c);
                rows->push_back(std::move(values_of_row));
            }
        }
        api_.clear(r);
        return true;
    }

    bool exec_plain(const char* sql, std::string& error) { return exec(sql, {}, nullptr, error); }

    // Runs `body` in one transaction; a lost connection is said as such.
    template <typename Body>
    bool transaction(std::string& error, Body body) {
        if (!connect(error))
            return false;
        std::string detail;
        if (exec_plain("BEGIN", detail) && body(detail) && exec_plain("COMMIT", detail))
            return true;
        if (!connected()) {
            error = "the record store cannot be reached: " + display_ + ": " + detail;
            disconnect();
        } else {
            std::string ignored;
            exec_plain("ROLLBACK", ignored);
            error = "cannot write to " + display_ + ": " + detail;
        }
        return false;
    }

    // Connects and makes or migrates the schema, once per connection's life.
    bool ready(std::string& error) {
        if (!connect(error))
            return false;
        if (schema_ready_)
            return true;
        if (!transaction(error, [&](std::string& e) { return migrate(e); }))
            return false;
        schema_ready_ = true;
        return true;
    }

    bool migrate(std::string& error) {
        std::vector<sql_row> rows;
        // The server's notices ("already exists, skipping") are not the user's business.
        if (!exec_plain("SET LOCAL client_min_messages = warning", error) ||
            !exec_plain(SCHEMA_LOCK, error) ||
            !exec_plain("CREATE TABLE IF NOT EXISTS quorvel_schema (version INTEGER NOT NULL)",
                        error) ||
            !exec("SELECT MAX(version) FROM quorvel_schema", {}, &rows, error))
            return false;
        const int version = !rows.empty() && !rows[0].empty() && rows[0][0]
                                ? std::stoi(*rows[0][0])
                                : 0;
        if (version > schema_version) {
            error = "its schema was made by a later release of quorvel (schema " +
                    std::to_string(version) + "; this release knows up to " +
                    std::to_string(schema_version) + ")";
            return false;
        }
        if (version == 0)
            for (const char* statement : SCHEMA_V1)
                if (!exec_plain(statement, error))
                    return false;
        // Later schemas add their steps here, each from the version before.
        return true;
    }

    // Writes the spooled records (this process's, or with `adopt` every station's of this PC)
    // to the server; by id, so a record written before a crash is not written twice.
    bool flush(bool adopt, std::string& error) {
        std::vector<production_record> records;
        std::vector<std::string> files;
        std::string skipped;
        spool_.pending(adopt, records, files, skipped);
        if (files.empty())
            return true;
        if (!transaction(error, [&](std::string& e) { return record_sql_put(*this, records, e); }))
            return false;
        spool_.done(files);
        if (!skipped.empty())
            error = "spooled lines that do not parse were dropped: " + skipped;
        return true;
    }

    bool put_or_spool(const std::vector<production_record>& records, std::string& error) {
        std::string reason;
        if (ready(reason) && flush(false, reason) &&
            transaction(reason, [&](std::string& e) { return record_sql_put(*this, records, e); }))
            return true;
        std::string spool_error;
        if (!spool_.add(records, spool_error)) {
            error = reason + "; the records cannot be kept in the spool either: " + spool_error;
            return false;
        }
        error = reason + "; the records are kept in " + spool_.path() +
                " and written to the server when it is back";
        return true;
    }

    pq::api api_;
    std::string conninfo_;
    std::string display_;
    std::string password_;
    pq::conn* conn_ = nullptr;
    bool schema_ready_ = false;
    record_spool spool_;
};

}  // namespace

std::unique_ptr<record_store> record_store_postgres(const std::string& conninfo,
                                                    const std::string& spool_folder,
                                                    std::string& error) {
    pq::api api;
    if (!pq::load(api, error))
        return nullptr;
    return std::make_unique<postgres_store>(api, conninfo, spool_folder);
}

std::string record_postgres_display_name(const std::string& conninfo) {
    pq::api api;
    std::string ignored;
    return display_name(pq::load(api, ignored) ? &api : nullptr, conninfo);
}
