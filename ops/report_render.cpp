// Text and JSON rendering of device-command reports.
#include "report_render.h"

#include <cstdio>

namespace {

std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

std::string ranges_text(const std::vector<word_range>& ranges) {
    std::string text;
    for (const word_range& r : ranges) {
        if (!text.empty())
            text += ", ";
        text += r.first == r.last ? format("0x%04X", r.first)
                                  : format("0x%04X-0x%04X", r.first, r.last);
    }
    return text;
}

std::string header_line(const slave_report& s) {
    if (!s.header)
        return format("%d  %s", s.position, s.message.c_str());
    const slave_header& h = *s.header;
    if (h.blank)
        return format("%d  blank (the SII header is all 0xFF: no identity, alias or size yet)",
                      s.position);
    return format(
        "%d  vendor 0x%08X  product 0x%08X  revision 0x%08X  serial 0x%08X  alias %u  "
        "eeprom %u bytes  checksum %s",
        s.position, h.vendor_id, h.product_code, h.revision, h.serial, unsigned{h.alias},
        h.eeprom_bytes, h.checksum_ok ? "ok" : "wrong");
}

// "slave 2: verified, 12 words written, write 3.1 ms, read 180.2 ms, backup FILE".
std::string slave_line(ops_command command, const slave_report& s) {
    std::string line = format("slave %d: %s", s.position, slave_outcome_name(s.outcome));
    if (!s.message.empty())
        line += " (" + s.message + ")";
    if (command == ops_command::read && s.outcome == slave_outcome::read)
        line += format(", %u bytes into ", s.bytes) + s.file;
    if (command == ops_command::program || command == ops_command::alias) {
        line += format(", %u words written, write %.1f ms, read %.1f ms", s.words_written,
                       s.write_ms, s.read_ms);
        if (s.backup)
            line += ", backup " + *s.backup;
    }
    if (s.alias_loaded) {
        line += *s.alias_loaded
                    ? ", alias register 0x0012 loaded"
                    : ", alias register 0x0012 not loaded: power-cycle the slave to take it";
    }
    line += "\n";
    if (!s.differing_ranges.empty()) {
        line += format("  %u words differ: ", s.differing_words()) +
                ranges_text(s.differing_ranges) + "\n";
    }
    return line;
}

nlohmann::json ranges_json(const std::vector<word_range>& ranges) {
    nlohmann::json array = nlohmann::json::array();
    for (const word_range& r : ranges)
        array.push_back({r.first, r.last});
    return array;
}

nlohmann::json slave_json(ops_command command, const slave_report& s) {
    nlohmann::json object = {{"position", s.position}, {"outcome", slave_outcome_name(s.outcome)}};
    if (!s.message.empty())
        object["message"] = s.message;
    switch (command) {
        case ops_command::slaves:
            if (s.header) {
                const slave_header& h = *s.header;
                object["blank"] = h.blank;
                object["vendor_id"] = h.vendor_id;
                object["product_code"] = h.product_code;
                object["revision"] = h.revision;
                object["serial"] = h.serial;
                object["alias"] = h.alias;
                object["eeprom_bytes"] = h.eeprom_bytes;
                object["checksum_ok"] = h.checksum_ok;
            }
            break;
        case ops_command::read:
        case ops_command::info:
            object["file"] = s.file.empty() ? nlohmann::json() : nlohmann::json(s.file);
            object["bytes"] = s.bytes;
            break;
        case ops_command::verify:
            object["differing_words_after"] = s.differing_words();
            object["differing_ranges"] = ranges_json(s.differing_ranges);
            break;
        case ops_command::program:
        case ops_command::alias:
            object["words_written"] = s.words_written;
            object["differing_words_after"] = s.differing_words();
            object["differing_ranges"] = ranges_json(s.differing_ranges);
            object["backup"] = s.backup ? nlohmann::json(*s.backup) : nlohmann::json();
            object["write_ms"] = s.write_ms;
            object["read_ms"] = s.read_ms;
            if (s.alias_loaded)
                object["alias_loaded"] = *s.alias_loaded;
            break;
    }
    return object;
}

}  // namespace

std::string ops_report_text(const ops_report& report) {
    std::string text;
    for (const slave_report& s : report.slaves) {
        text += report.command == ops_command::slaves ? header_line(s) + "\n"
                                                      : slave_line(report.command, s);
    }
    return text;
}

nlohmann::json ops_report_json(const ops_report& report) {
    nlohmann::json document = {{"exit", report.exit}};
    if (!report.error.empty()) {
        document["error"] = report.error;
        return document;
    }
    if (const slave_report* decisive = report.decisive_slave())
        document["outcome"] = slave_outcome_name(decisive->outcome);
    nlohmann::json slaves = nlohmann::json::array();
    for (const slave_report& s : report.slaves)
        slaves.push_back(slave_json(report.command, s));
    document["slaves"] = std::move(slaves);
    return document;
}
