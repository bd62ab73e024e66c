// Which store a --record value names, where the default one lives, and how a store is named in
// messages.
#include <cctype>
#include <cstdlib>

#include "platform_paths.h"
#include "record_store_backends.h"

// Leading spaces, then lowercase letters or underscores, optional spaces and '=': "host=db" and "
// dbname = x" are servers, while "C:\data.sqlite" (an uppercase first letter) and "/var/x.sqlite"
// are files.
bool record_location_is_server(const std::string& location) {
    if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0)
        return true;
    // libpq's key=value form begins with a keyword (letters and underscores) and "=".
    size_t i = 0;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i])))
        ++i;
    const size_t start = i;
    while (i < location.size() &&
           (std::islower(static_cast<unsigned char>(location[i])) || location[i] == '_'))
        ++i;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i])))
        ++i;
    return i > start && i < location.size() && location[i] == '=';
}

std::string record_store_default_path() {
    const std::string folder = platform_user_data_folder();
    if (folder.empty())
        return {};
    // The separator follows the folder: one containing a backslash gets "\production.sqlite", any
    // other "/production.sqlite".
    return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + "production.sqlite";
}

std::string record_store_default_location() {
    const char* configured = std::getenv("QUORVEL_RECORD");
    // An empty QUORVEL_RECORD counts as unset and falls through to the per-user file.
    if (configured != nullptr && configured[0] != '\0')
        return configured;
    return record_store_default_path();
}

std::unique_ptr<record_store> record_store_open(const std::string& given, std::string& error) {
    const std::string location = given.empty() ? record_store_default_location() : given;
    if (location.empty()) {
        error =
            "no record store: give --record or set QUORVEL_RECORD (no home folder to keep "
            "the default store in)";
        return nullptr;
    }
    // The spool goes in the user data folder; when that folder is empty, the server store has no
    // spool.
    if (record_location_is_server(location))
        return record_store_postgres(location, platform_user_data_folder(), error);
    return record_store_sqlite(location);
}

std::string record_store_display_name(const std::string& location) {
    return record_location_is_server(location) ? record_postgres_display_name(location) : location;
}
