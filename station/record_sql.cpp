// The record store's SQL for every backend: serials given once per vendor ID and product code,
// records stored by id, listed through a filter. Every value is a bound parameter.
#include "record_sql.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

namespace {

constexpr int64_t SERIAL_MAX = 0xFFFFFFFF;  // the SII serial number is one 32-bit value

// The names must stay in the same order as the values in record_params and the indexes in
// record_from_row (0 to 18), and COLUMN_COUNT must match how many there are. seq is left out, so
// it never comes back in a row.
const char* const COLUMNS =
    "id, \"time\", station, adapter, \"position\", vendor_id, product_code, revision, "
    "serial_before, serial, image_source, image_sha256, esi_device, outcome, words_written, "
    "write_ms, read_ms, backup, version";
constexpr int COLUMN_COUNT = 19;

// An absent value binds as monostate, which goes to the backend as SQL NULL. A present serial
// widens to int64_t, so every integer binds as the same type.
sql_param optional_param(const std::optional<uint32_t>& value) {
    return value ? sql_param(int64_t{*value}) : sql_param();
}
sql_param optional_param(const std::optional<std::string>& value) {
    return value ? sql_param(*value) : sql_param();
}

// The values follow COLUMNS, so $1 is id and $19 is version. A new record field needs a place
// here, in COLUMNS, in COLUMN_COUNT and at the same index in record_from_row.
std::vector<sql_param> record_params(const production_record& r) {
    return {r.id,
            r.time,
            r.station,
            r.adapter,
            int64_t{r.position},
            int64_t{r.vendor_id},
            int64_t{r.product_code},
            int64_t{r.revision},
            optional_param(r.serial_before),
            int64_t{r.serial},
            r.image_source,
            r.image_sha256,
            optional_param(r.esi_device),
            r.outcome,
            int64_t{r.words_written},
            r.write_ms,
            r.read_ms,
            optional_param(r.backup),
            r.version};
}

// Numbered from $1 and comma separated: placeholders(3) gives "$1, $2, $3".
std::string placeholders(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i == 1 ? "$" : ", $") + std::to_string(i);
    return text;
}

// NULL reads as 0, and so does text with no leading digits, with no error raised.
int64_t as_int(const std::optional<std::string>& text) {
    return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}
double as_double(const std::optional<std::string>& text) {
    return text ? std::strtod(text->c_str(), nullptr) : 0.0;
}

// Text columns that are NULL become "" and numeric ones 0, while serial_before, esi_device and
// backup keep NULL as unset. The width check catches a SELECT whose column list differs from
// COLUMNS before any index is read.
bool record_from_row(const sql_row& row, production_record& r, std::string& error) {
    if (row.size() != COLUMN_COUNT) {
        error = "the record store returned a row of " + std::to_string(row.size()) + " columns";
        return false;
    }
    r.id = row[0].value_or("");
    r.time = row[1].value_or("");
    r.station = row[2].value_or("");
    r.adapter = row[3].value_or("");
    r.position = static_cast<int>(as_int(row[4]));
    r.vendor_id = static_cast<uint32_t>(as_int(row[5]));
    r.product_code = static_cast<uint32_t>(as_int(row[6]));
    r.revision = static_cast<uint32_t>(as_int(row[7]));
    // Cleared first so a record reused from an earlier row does not keep its old serial_before
    // when this row's is NULL.
    r.serial_before.reset();
    if (row[8])
        r.serial_before = static_cast<uint32_t>(as_int(row[8]));
    r.serial = static_cast<uint32_t>(as_int(row[9]));
    r.image_source = row[10].value_or("");
    r.image_sha256 = row[11].value_or("");
    r.esi_device = row[12];
    r.outcome = row[13].value_or("");
    r.words_written = static_cast<uint32_t>(as_int(row[14]));
    r.write_ms = as_double(row[15]);
    r.read_ms = as_double(row[16]);
    r.backup = row[17];
    r.version = row[18].value_or("");
    return true;
}

// `given` is written only on success; false means the query failed, not that the serial is free.
bool serial_given(sql_connection& db, int64_t vendor, int64_t product, int64_t serial,
                  bool& given, std::string& error) {
    std::vector<sql_row> rows;
    if (!db.exec("SELECT 1 FROM given_serials WHERE vendor_id = $1 AND product_code = $2 AND "
                 "serial = $3",
                 {vendor, product, serial}, &rows, error))
        return false;
    given = !rows.empty();
    return true;
}

// The smallest serial at or above `from` not yet given to this vendor ID and product code.
bool next_unused_serial(sql_connection& db, int64_t vendor, int64_t product, int64_t from,
                        int64_t& serial, std::string& error) {
    bool given = false;
    if (!serial_given(db, vendor, product, from, given, error))
        return false;
    if (!given) {
        serial = from;
        return true;
    }
    // The end of the run of given serials that starts at `from`: the first given serial whose
    // successor is free.
    std::vector<sql_row> rows;
    // For example, with 100, 101, 102 and 105 given and `from` 100, the rows whose successor is
    // free are 102 and 105, so MIN + 1 is 103. Because `from` is given, the run has an end and the
    // result can reach SERIAL_MAX + 1, which the caller checks.
    if (!db.exec("SELECT MIN(g.serial) + 1 FROM given_serials g WHERE g.vendor_id = $1 AND "
                 "g.product_code = $2 AND g.serial >= $3 AND NOT EXISTS (SELECT 1 FROM "
                 "given_serials h WHERE h.vendor_id = $1 AND h.product_code = $2 AND "
                 "h.serial = g.serial + 1)",
                 {vendor, product, from}, &rows, error))
        return false;
    // Guards against an empty result or a NULL aggregate before the value is read.
    if (rows.empty() || rows[0].empty() || !rows[0][0]) {
        error = "the record store did not find the next serial number";
        return false;
    }
    serial = as_int(rows[0][0]);
    return true;
}

// For example, 2 gives "0x00000002"; a 32-bit value needs at most eleven of the sixteen bytes.
std::string hex32(int64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

const char* record_sql_columns() {
    return COLUMNS;
}

bool record_sql_begin(sql_connection& db, const sql_dialect& dialect,
                      std::vector<production_record>& records,
                      const std::vector<serial_request>& serials, std::string& error) {
    // Holds each serial settled so far in this call, so a present serial just given to an earlier
    // slave of the same unit is not taken as a returning one, and that slave gets a fresh serial.
    std::set<std::tuple<int64_t, int64_t, int64_t>> in_this_unit;
    for (size_t i = 0; i < records.size(); ++i) {
        production_record& r = records[i];
        // A record past the end of `serials` gets an empty request: no serial_from, so the image's
        // serial is kept.
        const serial_request request = i < serials.size() ? serials[i] : serial_request{};
        if (request.serial_from) {
            const int64_t vendor = r.vendor_id;
            const int64_t product = r.product_code;
            // The counter row of this vendor ID and product code: made on first use, then
            // locked (on a server) so that two stations take their serials one after the other.
            if (!db.exec("INSERT INTO serial_counters (vendor_id, product_code, last_serial) "
                         "VALUES ($1, $2, NULL) ON CONFLICT DO NOTHING",
                         {vendor, product}, nullptr, error))
                return false;
            // The rows read here are not used: the SELECT is there for the lock that
            // dialect.lock_row appends, held until the caller's transaction ends.
            std::vector<sql_row> counter;
            if (!db.exec(std::string("SELECT last_serial FROM serial_counters WHERE vendor_id = "
                                     "$1 AND product_code = $2") +
                             dialect.lock_row,
                         {vendor, product}, &counter, error))
                return false;
            // Stays false without a present serial, or when that serial is already in
            // in_this_unit; otherwise serial_given sets it.
            bool returning = false;
            if (request.present_serial) {
                const int64_t present = *request.present_serial;
                if (!in_this_unit.count({vendor, product, present}) &&
                    !serial_given(db, vendor, product, present, returning, error))
                    return false;
            }
            int64_t serial = 0;
            // A returning unit keeps its serial: its given_serials row exists already, and the
            // counter is left as it is.
            if (returning) {
                serial = *request.present_serial;
            } else {
                if (!next_unused_serial(db, vendor, product, *request.serial_from, serial, error))
                    return false;
                // Checked after the search, which works in int64_t. A run of given serials ending
                // at SERIAL_MAX yields SERIAL_MAX + 1 and is refused here, before any row is
                // written.
                if (serial > SERIAL_MAX) {
                    error = "no serial number is left at or above " +
                            std::to_string(*request.serial_from) + " for vendor ID " +
                            hex32(vendor) + " and product code " + hex32(product);
                    return false;
                }
                // Either failure returns false and leaves undoing any earlier step of this unit to
                // the caller's transaction.
                if (!db.exec("INSERT INTO given_serials (vendor_id, product_code, serial, "
                             "record_id) VALUES ($1, $2, $3, $4)",
                             {vendor, product, serial, r.id}, nullptr, error) ||
                    !db.exec("UPDATE serial_counters SET last_serial = $3 WHERE vendor_id = $1 "
                             "AND product_code = $2",
                             {vendor, product, serial}, nullptr, error))
                    return false;
            }
            in_this_unit.insert({vendor, product, serial});
            // The value fits uint32_t: a new serial is at most SERIAL_MAX here, and a present
            // serial came from a uint32_t.
            r.serial = static_cast<uint32_t>(serial);
        }
        // Set on every record, with or without serial_from; this started form is what
        // record_sql_put later replaces by id.
        r.outcome = "started";
        // A plain INSERT, so an id already stored makes the statement fail and stops the whole
        // unit.
        if (!db.exec(std::string("INSERT INTO records (") + COLUMNS + ") VALUES (" +
                         placeholders(COLUMN_COUNT) + ")",
                     record_params(r), nullptr, error))
            return false;
    }
    return true;
}

bool record_sql_put(sql_connection& db, const std::vector<production_record>& records,
                    std::string& error) {
    // Every column but the id is replaced: the finished form of a started record.
    static const std::string update =
        " ON CONFLICT (id) DO UPDATE SET \"time\" = excluded.\"time\", station = "
        "excluded.station, adapter = excluded.adapter, \"position\" = excluded.\"position\", "
        "vendor_id = excluded.vendor_id, product_code = excluded.product_code, revision = "
        "excluded.revision, serial_before = excluded.serial_before, serial = excluded.serial, "
        "image_source = excluded.image_source, image_sha256 = excluded.image_sha256, esi_device "
        "= excluded.esi_device, outcome = excluded.outcome, words_written = "
        "excluded.words_written, write_ms = excluded.write_ms, read_ms = excluded.read_ms, "
        "backup = excluded.backup, version = excluded.version";
    // Each record is its own statement; the first failure stops the loop, and the earlier rows are
    // left to the caller's transaction.
    for (const production_record& r : records) {
        if (!db.exec(std::string("INSERT INTO records (") + COLUMNS + ") VALUES (" +
                         placeholders(COLUMN_COUNT) + ")" + update,
                     record_params(r), nullptr, error))
            return false;
    }
    return true;
}

bool record_sql_list(sql_connection& db, const record_filter& filter,
                     std::vector<production_record>& records, std::string& error) {
    std::string where;
    std::vector<sql_param> params;
    // The placeholder number is the parameter count after the push: serial and station set give "
    // WHERE serial = $1 AND station = $2".
    auto add = [&](const char* condition, sql_param value) {
        params.push_back(std::move(value));
        where += (where.empty() ? " WHERE " : " AND ") + std::string(condition) + " $" +
                 std::to_string(params.size());
    };
    if (filter.serial)
        add("serial =", int64_t{*filter.serial});
    if (filter.since)
        add("\"time\" >=", *filter.since);
    if (filter.station)
        add("station =", *filter.station);
    if (filter.outcome)
        add("outcome =", *filter.outcome);
    std::vector<sql_row> rows;
    // seq is not selected; ordering by it gives insertion order where the table numbers rows as
    // they arrive, as the PostgreSQL schema's BIGSERIAL does.
    if (!db.exec(std::string("SELECT ") + COLUMNS + " FROM records" + where + " ORDER BY seq",
                 params, &rows, error))
        return false;
    // The vector is cleared only once the query has succeeded, so a failed query leaves it as it
    // was; a bad row later on leaves it partly filled.
    records.clear();
    records.reserve(rows.size());
    for (const sql_row& row : rows) {
        production_record r;
        if (!record_from_row(row, r, error))
            return false;
        records.push_back(std::move(r));
    }
    return true;
}
