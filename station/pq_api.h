// The few functions of libpq (PostgreSQL's C client library) the server record store uses, with
// declarations of our own: linked on Linux, loaded from libpq.dll at run time on Windows, where
// it may be missing (then only SQLite stores can be used).
#pragma once

#include <string>

namespace pq {

struct conn;    // PGconn
struct result;  // PGresult
using oid = unsigned int;

// PQconninfoOption, field for field.
struct conninfo_option {
    char* keyword;
    char* envvar;
    char* compiled;
    char* val;
    char* label;
    char* dispchar;
    int dispsize;
};

constexpr int CONNECTION_OK = 0;  // ConnStatusType
constexpr int PGRES_COMMAND_OK = 1;  // ExecStatusType
constexpr int PGRES_TUPLES_OK = 2;
constexpr oid OID_INT8 = 20;  // the types of bound parameters, as the server's catalogue has them
constexpr oid OID_TEXT = 25;
constexpr oid OID_FLOAT8 = 701;

struct api {
    conn* (*connectdb_params)(const char* const* keywords, const char* const* values,
                              int expand_dbname) = nullptr;
    int (*status)(const conn*) = nullptr;
    char* (*error_message)(const conn*) = nullptr;
    void (*finish)(conn*) = nullptr;
    result* (*exec_params)(conn*, const char* command, int count, const oid* types,
                           const char* const* values, const int* lengths, const int* formats,
                           int result_format) = nullptr;
    int (*result_status)(const result*) = nullptr;
    char* (*result_error_message)(const result*) = nullptr;
    int (*ntuples)(const result*) = nullptr;
    int (*nfields)(const result*) = nullptr;
    int (*getisnull)(const result*, int row, int column) = nullptr;
    char* (*getvalue)(const result*, int row, int column) = nullptr;
    void (*clear)(result*) = nullptr;
    conninfo_option* (*conninfo_parse)(const char* conninfo, char** errmsg) = nullptr;
    void (*conninfo_free)(conninfo_option*) = nullptr;
    void (*freemem)(void*) = nullptr;
};

// Fills `functions`; false with `error` naming what to install when libpq cannot be loaded.
bool load(api& functions, std::string& error);

}  // namespace pq
