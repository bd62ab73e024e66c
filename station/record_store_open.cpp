// Which store a --record value names, where the default one lives, and how a store is named in
// messages.
#include <cctype>
#include <cstdlib>

#include "platform_paths.h"
#include "record_store_backends.h"

bool record_spec_is_server(const std::string& spec) {
    if (spec.rfind("postgresql://", 0) == 0 || spec.rfind("postgres://", 0) == 0)
        return true;
    // libpq's key=value form begins with a keyword (letters and underscores) and "=".
    size_t i = 0;
    while (i < spec.size() && std::isspace(static_cast<unsigned char>(spec[i])))
        ++i;
    const size_t start = i;
    while (i < spec.size() && (std::islower(static_cast<unsigned char>(spec[i])) || spec[i] == '_'))
        ++i;
    while (i < spec.size() && std::isspace(static_cast<unsigned char>(spec[i])))
        ++i;
    return i > start && i < spec.size() && spec[i] == '=';
}

std::string record_store_default_path() {
    const std::string folder = platform_user_data_folder();
    if (folder.empty())
        return {};
    return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + "production.sqlite";
}

std::string record_store_default_spec() {
    const char* configured = std::getenv("QUORVEL_RECORD");
    if (configured != nullptr && configured[0] != '\0')
        return configured;
    return record_store_default_path();
}

std::unique_ptr<record_store> record_store_open(const std::string& given, std::string& error) {
    const std::string spec = given.empty() ? record_store_default_spec() : given;
    if (spec.empty()) {
        error = "no record store: give --record or set QUORVEL_RECORD (no home folder to keep "
                "the default store in)";
        return nullptr;
    }
    if (record_spec_is_server(spec))
        return record_store_postgres(spec, platform_user_data_folder(), error);
    return record_store_sqlite(spec);
}

std::string record_store_display_name(const std::string& spec) {
    return record_spec_is_server(spec) ? record_postgres_display_name(spec) : spec;
}
