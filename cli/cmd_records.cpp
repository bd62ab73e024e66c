// `quorvel records [--record STORE] [--serial S] [--since DATE] [--station NAME] [--outcome O]
// [--csv | --json]`: the production record, as columns, CSV for spreadsheets or JSON for scripts.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "record_format.h"
#include "record_store.h"
#include "usage_errors.h"

namespace {

struct records_arguments {
    std::string record;
    std::string serial;
    std::string since;
    std::string station;
    std::string outcome;
    bool csv = false;
    bool json = false;
};

// What a record's outcome can be: the device commands' outcomes, and a unit never finished.
const std::vector<std::string>& outcome_names() {
    // Built once on first use. --outcome is checked against this list, and the suggestion for a
    // near miss is drawn from it.
    static const std::vector<std::string> names = {
        "verified",         "verify_failed",  "equal",           "differ",
        "read",             "refused_checksum", "refused_size",  "refused_identity",
        "refused_unsound",  "refused_no_esi", "device_fault",    "rejected_by_esc",
        "interrupted",      "started"};
    return names;
}

// A 32-bit value in decimal or 0x hex.
bool parse_serial(const std::string& text, uint32_t& value) {
    // "0x1F" and "0X1F" are read as hex (31) and "31" as decimal. A bare "0x" is too short to
    // count as hex and then fails the decimal parse.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // The whole text must be consumed and must fit in 32 bits, so "12ab", "" and "4294967296" are
    // all rejected.
    return begin != end && ec == std::errc{} && ptr == end;
}

bool digits(const std::string& text, size_t at, size_t count) {
    // Checked first, so a range running past the end is false rather than an out-of-range read.
    if (at + count > text.size())
        return false;
    for (size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// A date (YYYY-MM-DD) or a time (…THH:MM or …THH:MM:SS, "T" or a space, an optional "Z": UTC)
// in the form records are stored, so that it compares with their times as text.
bool parse_since(const std::string& text, std::string& since) {
    std::string s = text;
    // A trailing 'Z' or 'z' is dropped; stored times are UTC, so the text is compared without it.
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z'))
        s.pop_back();
    if (!(digits(s, 0, 4) && s.size() >= 10 && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' &&
          digits(s, 8, 2)))
        return false;
    // A bare YYYY-MM-DD of ten characters is accepted as it is, and it compares as text before any
    // time on or after that day.
    if (s.size() == 10) {
        since = s;
        return true;
    }
    if (s[10] != 'T' && s[10] != ' ' && s[10] != 't')
        return false;
    // A lower-case 't' or a space is normalised to 'T' so that the text compares with stored
    // times.
    s[10] = 'T';
    // Only lengths 16 (…THH:MM) and 19 (…THH:MM:SS) pass; any other length after the date is
    // rejected.
    const bool minutes = s.size() == 16 && digits(s, 11, 2) && s[13] == ':' && digits(s, 14, 2);
    const bool seconds = s.size() == 19 && digits(s, 11, 2) && s[13] == ':' && digits(s, 14, 2) &&
                         s[16] == ':' && digits(s, 17, 2);
    if (!minutes && !seconds)
        return false;
    since = s;
    return true;
}

// Produces the same "0x%08X" text as elsewhere, for example "0x000010B0".
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A field on one line of the table: control characters (a line break in a station name) as
// spaces; --csv and --json keep them.
std::string one_line(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

// Columns a person reads at the line; --csv and --json carry every field.
void print_table(const std::vector<production_record>& records) {
    const std::vector<std::string> header = {"TIME",   "STATION", "SLAVE",   "VENDOR",
                                             "PRODUCT", "SERIAL", "OUTCOME", "WORDS", "IMAGE"};
    std::vector<std::vector<std::string>> rows = {header};
    for (const production_record& r : records)
        rows.push_back({r.time, r.station, std::to_string(r.position), hex32(r.vendor_id),
                        hex32(r.product_code), std::to_string(r.serial), r.outcome,
                        std::to_string(r.words_written),
                        r.esi_device ? r.image_source + " (" + *r.esi_device + ")" : r.image_source});
    std::vector<size_t> widths(header.size(), 0);
    // Widths are measured before one_line, which keeps the length, so the columns stay aligned.
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += one_line(row[c]);
            // Each cell but the last is padded to its column width plus two spaces: a cell of 4
            // bytes in a column 8 wide gets 6 spaces.
            if (c + 1 < row.size())
                line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
    // Printed even when no record matches, as "0 records".
    std::printf("%zu record%s\n", records.size(), records.size() == 1 ? "" : "s");
}

int run_records(const records_arguments& a) {
    record_filter filter;
    // All filters are checked before the store is opened, so a mistyped filter exits with a usage
    // error without touching the store.
    if (!a.serial.empty()) {
        uint32_t serial = 0;
        if (!parse_serial(a.serial, serial))
            return print_usage_error("records",
                                     "--serial: \"" + a.serial +
                                         "\" is not a serial number (0 to 4294967295, decimal "
                                         "or 0x hex)",
                                     a.json);
        filter.serial = serial;
    }
    if (!a.since.empty()) {
        std::string since;
        if (!parse_since(a.since, since))
            return print_usage_error("records",
                                     "--since: \"" + a.since +
                                         "\" is not a date: give YYYY-MM-DD or "
                                         "YYYY-MM-DDTHH:MM:SS (UTC)",
                                     a.json);
        filter.since = since;
    }
    if (!a.station.empty())
        filter.station = a.station;
    if (!a.outcome.empty()) {
        const auto& names = outcome_names();
        if (std::find(names.begin(), names.end(), a.outcome) == names.end()) {
            const std::string near = closest_name(a.outcome, names);
            std::string message = "--outcome: \"" + a.outcome + "\" is no outcome";
            // The suggestion is offered only when closest_name finds one; otherwise the message
            // points to the manual.
            message += near.empty() ? "; see the manual for the outcomes"
                                    : "; did you mean " + near + "?";
            return print_usage_error("records", message, a.json);
        }
        filter.outcome = a.outcome;
    }
    // An empty --record falls back to the default location.
    const std::string location = a.record.empty() ? record_store_default_location() : a.record;
    const std::string shown = record_store_display_name(location);
    std::string error;
    std::unique_ptr<record_store> store = record_store_open(location, error);
    if (store == nullptr)
        return print_file_error("records", error, QUORVEL_EXIT_FILE, a.json);
    // Listing never makes a store: a mistyped path is said, not created.
    std::error_code ec;
    // Skipped for server locations, which have no path to test on disk.
    if (!location.empty() && !record_location_is_server(location) &&
        !std::filesystem::exists(std::filesystem::path(location), ec))
        return print_file_error("records",
                                "no record store at " + shown +
                                    ": no station has recorded a unit there (give --record or "
                                    "set QUORVEL_RECORD to the station's store)",
                                QUORVEL_EXIT_FILE, a.json);
    std::vector<production_record> records;
    // The check runs first and the list is read only if it succeeds; either error is a file error.
    if (!store->check(error) || !store->list(filter, records, error))
        return print_file_error("records", error, QUORVEL_EXIT_FILE, a.json);
    if (a.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const production_record& r : records)
            list.push_back(record_to_json(r));
        print_json_document({{"exit", 0}, {"records", list}});
    } else if (a.csv) {
        std::string text = records_csv_header();
        for (const production_record& r : records)
            text += record_csv_line(r);
        // Written as one block with fwrite, so the CSV text is output exactly as built.
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        print_table(records);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

void register_records_command(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<records_arguments>();
    CLI::App* command =
        app.add_subcommand("records", "List the production record: every unit a station programmed");
    command->add_option("--record", arguments->record,
                        "The record store: an SQLite file, or a postgresql:// URI or libpq "
                        "key=value string (default: QUORVEL_RECORD, else the per-user file)");
    command->add_option("--serial", arguments->serial, "Only the records of this serial number");
    command->add_option("--since", arguments->since,
                        "Only records at or after this UTC date or time (YYYY-MM-DD[THH:MM[:SS]])");
    command->add_option("--station", arguments->station, "Only the records of this station");
    command->add_option("--outcome", arguments->outcome,
                        "Only records with this outcome (verified, device_fault, started, ...)");
    auto* csv = command->add_flag("--csv", arguments->csv,
                                  "CSV with a header line, for spreadsheets");
    auto* json = command->add_flag("--json", arguments->json, "One JSON document instead of text");
    // Declared in both directions, so CLI11 refuses --csv with --json whichever order they come
    // in.
    csv->excludes(json);
    json->excludes(csv);
    command->callback([arguments, &exit_code] { exit_code = run_records(*arguments); });
}
