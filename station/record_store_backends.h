// The record store's backends, made by record_store_open.
#pragma once

#include <memory>
#include <string>

#include "record_store.h"

// A store in an SQLite file at `path` (made, with its folder, on first use).
std::unique_ptr<record_store> record_store_sqlite(const std::string& path);

// A store on a PostgreSQL server named by a libpq URI or key=value string; finished records
// that cannot reach it wait in a spool file in `spool_folder` (none when empty). nullptr with
// `error` when libpq cannot be used here.
std::unique_ptr<record_store> record_store_postgres(const std::string& conninfo,
                                                    const std::string& spool_folder,
                                                    std::string& error);

// A server's connection string as messages show it: its parts without the password; a string
// that does not parse is not shown.
std::string record_postgres_display_name(const std::string& conninfo);
