// The record store's SQL, written once for every backend: the serial policy, storing and listing
// records. A backend supplies a connection that runs one statement with bound parameters
// ($1, $2, ... in the text) inside the transaction the backend opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record_store.h"

using sql_param = std::variant<std::monostate, int64_t, double, std::string>;
using sql_row = std::vector<std::optional<std::string>>;  // columns as text, nullopt for NULL

class sql_connection {
  public:
    virtual ~sql_connection() = default;
    // Runs one statement; its result rows go to `rows` when given. false with `error`.
    virtual bool exec(const std::string& sql, const std::vector<sql_param>& params,
                      std::vector<sql_row>* rows, std::string& error) = 0;
};

// What differs between the backends' SQL.
struct sql_dialect {
    // Appended to the SELECT of a serial counter row: a server locks the row until the
    // transaction ends (" FOR UPDATE"); SQLite's immediate transaction already holds the file.
    const char* lock_row = "";
};

// The record's columns, in the order of production_record (the table's column names).
const char* record_sql_columns();

// Settles the serials of a unit (the request's rules) and inserts its records with outcome
// "started", inside the caller's transaction.
bool record_sql_begin(sql_connection& db, const sql_dialect& dialect,
                      std::vector<production_record>& records,
                      const std::vector<serial_request>& serials, std::string& error);

// Inserts the records, or replaces those whose id is there already.
bool record_sql_put(sql_connection& db, const std::vector<production_record>& records,
                    std::string& error);

// The records that pass the filter, oldest first.
bool record_sql_list(sql_connection& db, const record_filter& filter,
                     std::vector<production_record>& records, std::string& error);
