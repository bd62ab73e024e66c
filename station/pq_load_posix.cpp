// libpq on Linux: linked, and reached through the same table of functions as on Windows.
#include <libpq-fe.h>

#include "pq_api.h"

namespace pq {
namespace {

// The four native() overloads cast the opaque pq::conn and pq::result handles back to libpq's own
// types. The casts in load() go the other way, so the same pointer passes through unchanged in
// both directions.
PGconn* native(conn* c) {
    return reinterpret_cast<PGconn*>(c);
}
const PGconn* native(const conn* c) {
    return reinterpret_cast<const PGconn*>(c);
}
PGresult* native(result* r) {
    return reinterpret_cast<PGresult*>(r);
}
const PGresult* native(const result* r) {
    return reinterpret_cast<const PGresult*>(r);
}

// These checks tie pq_api.h's own declarations to libpq's header at compile time. If the option
// struct's size or any of the three status constants differed, the build stops instead of callers
// misreading arrays from conninfo_parse or comparing against wrong status values.
static_assert(sizeof(conninfo_option) == sizeof(PQconninfoOption));
static_assert(CONNECTION_OK == ::CONNECTION_OK && PGRES_COMMAND_OK == ::PGRES_COMMAND_OK &&
              PGRES_TUPLES_OK == ::PGRES_TUPLES_OK);

}  // namespace

// Here libpq is linked, so loading cannot fail: `error` is never touched and the result is always
// true. Every lambda captures nothing, so each converts to the plain function pointer the table
// holds.
bool load(api& f, std::string&) {
    f.connectdb_params = [](const char* const* k, const char* const* v, int expand) {
        return reinterpret_cast<conn*>(PQconnectdbParams(k, v, expand));
    };
    // PQstatus returns libpq's enum. The int cast matches the table's signature, and the
    // static_assert above keeps the values comparable with pq::CONNECTION_OK.
    f.status = [](const conn* c) { return static_cast<int>(PQstatus(native(c))); };
    f.error_message = [](const conn* c) { return PQerrorMessage(native(c)); };
    f.finish = [](conn* c) { PQfinish(native(c)); };
    f.exec_params = [](conn* c, const char* command, int count, const oid* types,
                       const char* const* values, const int* lengths, const int* formats,
                       int result_format) {
        return reinterpret_cast<result*>(PQexecParams(native(c), command, count, types, values,
                                                      lengths, formats, result_format));
    };
    f.result_status = [](const result* r) { return static_cast<int>(PQresultStatus(native(r))); };
    f.result_error_message = [](const result* r) { return PQresultErrorMessage(native(r)); };
    f.ntuples = [](const result* r) { return PQntuples(native(r)); };
    f.nfields = [](const result* r) { return PQnfields(native(r)); };
    f.getisnull = [](const result* r, int row, int column) {
        return PQgetisnull(native(r), row, column);
    };
    f.getvalue = [](const result* r, int row, int column) {
        return PQgetvalue(native(r), row, column);
    };
    f.clear = [](result* r) { PQclear(native(r)); };
    f.conninfo_parse = [](const char* conninfo, char** errmsg) {
        return reinterpret_cast<conninfo_option*>(PQconninfoParse(conninfo, errmsg));
    };
    // conninfo_parse hands out libpq's own array cast to conninfo_option. This casts it back so
    // that PQconninfoFree releases exactly what libpq allocated.
    f.conninfo_free = [](conninfo_option* o) {
        PQconninfoFree(reinterpret_cast<PQconninfoOption*>(o));
    };
    f.freemem = [](void* p) { PQfreemem(p); };
    return true;
}

}  // namespace pq
