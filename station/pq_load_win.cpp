// libpq on Windows: libpq.dll loaded at run time, from beside quorvel.exe or from a folder on
// PATH given as a full path (never the current directory), with the DLLs beside it.
#include <windows.h>

#include <cstdlib>

#include "pq_api.h"

namespace pq {
namespace {

// Looks up one exported symbol and stores it in the table entry of type F. A missing symbol leaves
// that entry null and appends its name, comma-separated, to `missing`, e.g. "PQconninfoParse,
// PQfreemem", so load() reports all absent functions at once.
template <typename F>
void resolve(HMODULE library, const char* name, F& function, std::string& missing) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function == nullptr)
        missing += (missing.empty() ? "" : ", ") + std::string(name);
}

// The first attempt searches only the executable's folder and System32. These flags leave the
// current directory out of the search.
HMODULE load_library() {
    HMODULE library = LoadLibraryExA("libpq.dll", nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                         LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library != nullptr)
        return library;
    // PostgreSQL's installer puts its bin folder (libpq.dll and the DLLs it needs) on PATH.
    const char* path = std::getenv("PATH");
    // An unset PATH becomes an empty string. The loop below then sees one empty entry, which is
    // not absolute, and the function returns null.
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    // `start` walks the entries split at ';' and is set one past the end after the last one, which
    // ends the loop. Example: for "C:\a;b", the first pass takes "C:\a" and sets start to 5. The
    // second pass takes "b" and sets start to 7, which is greater than the size of 6, so the loop
    // stops.
    while (start <= folders.size()) {
        const size_t end = folders.find(';', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? folders.size() + 1 : end + 1;
        // Only drive-letter paths such as "C:\pgsql\bin" are used. Relative entries and UNC paths
        // (second character not ':') are skipped, so no relative entry can resolve against the
        // current directory.
        const bool absolute = folder.size() > 2 && folder[1] == ':' &&
                              (folder[2] == '\\' || folder[2] == '/');
        if (!absolute)
            continue;
        const std::string file = folder + "\\libpq.dll";
        // A folder without libpq.dll is passed over before the loader is asked.
        if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        // Given a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for libpq.dll's
        // own dependencies in that same folder.
        library = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (library != nullptr)
            return library;
    }
    return nullptr;
}

}  // namespace

bool load(api& f, std::string& error) {
    HMODULE library = load_library();
    if (library == nullptr) {
        error = "libpq.dll, PostgreSQL's client library, was not found beside quorvel.exe or on "
                "PATH: install PostgreSQL's client tools (or copy libpq.dll and the DLLs beside "
                "it next to quorvel.exe) to record to a server; a file store (SQLite) needs "
                "nothing";
        return false;
    }
    // Every name is resolved even after one fails, so the message lists all missing functions. On
    // a false return, the entries for those names are null.
    std::string missing;
    resolve(library, "PQconnectdbParams", f.connectdb_params, missing);
    resolve(library, "PQstatus", f.status, missing);
    resolve(library, "PQerrorMessage", f.error_message, missing);
    resolve(library, "PQfinish", f.finish, missing);
    resolve(library, "PQexecParams", f.exec_params, missing);
    resolve(library, "PQresultStatus", f.result_status, missing);
    resolve(library, "PQresultErrorMessage", f.result_error_message, missing);
    resolve(library, "PQntuples", f.ntuples, missing);
    resolve(library, "PQnfields", f.nfields, missing);
    resolve(library, "PQgetisnull", f.getisnull, missing);
    resolve(library, "PQgetvalue", f.getvalue, missing);
    resolve(library, "PQclear", f.clear, missing);
    resolve(library, "PQconninfoParse", f.conninfo_parse, missing);
    resolve(library, "PQconninfoFree", f.conninfo_free, missing);
    resolve(library, "PQfreemem", f.freemem, missing);
    if (!missing.empty()) {
        error = "the libpq.dll found lacks " + missing +
                ": install a current release of PostgreSQL's client tools";
        return false;
    }
    return true;
}

}  // namespace pq
