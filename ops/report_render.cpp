// Text and JSON rendering of device-command reports.
#include "report_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text_columns.h"

namespace {

// snprintf cuts anything past 255 characters and always ends the buffer with a terminator. The
// calls here format one hex or decimal number with a short label, which stays well inside that.
std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}


// "1 word", "12 words": our own texts count correctly.
std::string counted(uint32_t count, const char* one, const char* several) {
    // The noun agrees with the count: counted(1, "word", "words") gives "1 word", and 0 or 12 take
    // the plural.
    return std::to_string(count) + " " + (count == 1 ? one : several);
}

// The columns of `slaves`, each as wide as its widest cell, so that any width lines up.
std::string header_lines(const std::vector<slave_report>& slaves) {
    // Each row is either two cells (the position and a sentence) or eight cells (the position and
    // seven header fields).
    std::vector<std::vector<std::string>> rows;
    for (const slave_report& s : slaves) {
        // A slave without a header is one whose header could not be had; its message takes the
        // place of the fields.
        if (!s.header) {
            rows.push_back({std::to_string(s.position), s.message});
            continue;
        }
        const slave_header& h = *s.header;
        if (h.blank) {
            rows.push_back({std::to_string(s.position),
                            "blank (the SII header is all 0xFF: no identity, alias or size yet)"});
            continue;
        }
        rows.push_back({std::to_string(s.position), format("vendor 0x%08X", h.vendor_id),
                        format("product 0x%08X", h.product_code),
                        format("revision 0x%08X", h.revision), format("serial 0x%08X", h.serial),
                        format("alias %u", unsigned{h.alias}),
                        format("eeprom %u bytes", h.eeprom_bytes),
                        std::string("checksum ") + (h.checksum_ok ? "ok" : "wrong")});
    }
    // The position is right-aligned; a one-cell line (blank, a fault) widens no column.
    text_column_layout layout;
    layout.right_aligned = {true};
    std::string text;
    for (const std::string& line : text_columns(rows, layout))
        text += line + "\n";
    return text;
}

// These are the five refused_* outcomes. They touched nothing, so slave_line drops counts and
// times for them, and only they can be collapsed into one line for all slaves.
bool refusal(slave_outcome outcome) {
    return outcome == slave_outcome::refused_checksum || outcome == slave_outcome::refused_size ||
           outcome == slave_outcome::refused_identity || outcome == slave_outcome::refused_unsound ||
           outcome == slave_outcome::refused_no_esi;
}

// What happened to a slave, as a sentence's start: no raw tokens.
std::string outcome_text(const slave_report& s) {
    switch (s.outcome) {
        case slave_outcome::verified:
            return "verified";
        case slave_outcome::verify_failed:
            return "verification failed";
        case slave_outcome::equal:
            return "equal";
        case slave_outcome::differ:
            return "differ";
        case slave_outcome::read:
            return "read";
        case slave_outcome::refused_checksum:
        case slave_outcome::refused_size:
        case slave_outcome::refused_identity:
        case slave_outcome::refused_unsound:
        case slave_outcome::refused_no_esi:
            return "refused";
        case slave_outcome::device_fault:
            return "device fault";
        case slave_outcome::rejected_by_esc:
            return "rejected";
        case slave_outcome::interrupted:
            return "interrupted";
    }
    return slave_outcome_name(s.outcome);
}

// "slave 2: verified, 12 words written, write 3.1 ms, read 180.2 ms, backup FILE".
std::string slave_line(ops_command command, const slave_report& s, const std::string& who) {
    std::string line = who + ": " + outcome_text(s);
    // The interruption says itself; every other message says why.
    if (!s.message.empty() && s.outcome != slave_outcome::interrupted) {
        // A refusal, a device fault or a rejection puts the message after a colon as the reason
        // ("slave 2: refused: ..."). Any other outcome keeps it as an aside in parentheses ("slave
        // 3: verified (...)").
        if (refusal(s.outcome) || s.outcome == slave_outcome::device_fault ||
            s.outcome == slave_outcome::rejected_by_esc)
            line += ": " + s.message;
        else
            line += " (" + s.message + ")";
    }
    // The byte count and file appear only for a read that succeeded; a read that was refused or
    // faulted names neither.
    if (command == ops_command::read && s.outcome == slave_outcome::read)
        line += ", " + counted(s.bytes, "byte", "bytes") + " into " + s.file;
    // A refusal wrote and read nothing: no counts, no times.
    if ((command == ops_command::program || command == ops_command::alias) && !refusal(s.outcome)) {
        line += ", " + counted(s.words_written, "word", "words") + " written";
        // The write time is left out only when both it and the word count are zero, as when the
        // EEPROM already held the image. The read time follows unconditionally, since the result
        // was read back.
        if (s.write_ms > 0 || s.words_written > 0)
            line += format(", write %.1f ms", s.write_ms);
        line += format(", read %.1f ms", s.read_ms);
        if (s.backup)
            line += ", backup " + *s.backup;
    }
    // Both ESI fields are needed: a file without its device, or the reverse, prints nothing.
    if (s.esi_file && s.esi_device)
        line += ", image of " + *s.esi_device + " from " + *s.esi_file;
    if (s.alias_loaded) {
        line += *s.alias_loaded
                    ? ", alias register 0x0012 loaded"
                    : ", alias register 0x0012 not loaded: power-cycle the slave to take it";
    }
    line += "\n";
    // The differing words go on an indented second line, for example "  N words differ:
    // 0x0040-0x0047, 0x0050".
    if (!s.differing_ranges.empty()) {
        const uint32_t words = s.differing_words();
        line += "  " + counted(words, "word differs", "words differ") + ": " +
                word_ranges_text(s.differing_ranges) + "\n";
    }
    return line;
}

// The same refusal for every slave of several: said once.
bool one_refusal_for_all(const std::vector<slave_report>& slaves) {
    // There is no collapse for fewer than two slaves or when the first is not refused. Every slave
    // must match the first's outcome and message exactly, so one differing message keeps the
    // per-slave lines.
    if (slaves.size() < 2 || !refusal(slaves[0].outcome))
        return false;
    return std::all_of(slaves.begin(), slaves.end(), [&](const slave_report& s) {
        return s.outcome == slaves[0].outcome && s.message == slaves[0].message;
    });
}

// Times to the microsecond the clocks give, without binary fractions' long tails.
double rounded_ms(double ms) {
    // Rounds to three decimals of a millisecond: 3.14159 gives 3.142.
    return std::round(ms * 1000.0) / 1000.0;
}

nlohmann::json ranges_json(const std::vector<word_range>& ranges) {
    nlohmann::json array = nlohmann::json::array();
    // Each range becomes a two-element array [first, last], both words included.
    for (const word_range& r : ranges)
        array.push_back({r.first, r.last});
    return array;
}

nlohmann::json slave_json(ops_command command, const slave_report& s) {
    // Position and outcome are always present; message appears only when it is non-empty.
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
            // An empty file name is written as JSON null rather than "".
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
            // backup is always present for program and alias, as null when no backup was made.
            object["backup"] = s.backup ? nlohmann::json(*s.backup) : nlohmann::json();
            object["write_ms"] = rounded_ms(s.write_ms);
            object["read_ms"] = rounded_ms(s.read_ms);
            if (s.alias_loaded)
                object["alias_loaded"] = *s.alias_loaded;
            break;
    }
    // ESI fields are emitted only for program and verify, so an alias report leaves them out even
    // if set.
    if (command == ops_command::program || command == ops_command::verify) {
        if (s.esi_file)
            object["esi_file"] = *s.esi_file;
        if (s.esi_device)
            object["esi_device"] = *s.esi_device;
    }
    return object;
}

}  // namespace

std::string word_ranges_text(const std::vector<word_range>& ranges) {
    std::string text;
    for (const word_range& r : ranges) {
        if (!text.empty())
            text += ", ";
        // A one-word range prints a single address: {0x50, 0x50} gives "0x0050", while {0x40,
        // 0x47} gives "0x0040-0x0047".
        text += r.first == r.last ? format("0x%04X", r.first)
                                  : format("0x%04X-0x%04X", r.first, r.last);
    }
    return text;
}

std::string ops_report_text(const ops_report& report) {
    // The slaves command prints the header table only, with no outcome lines.
    if (report.command == ops_command::slaves)
        return header_lines(report.slaves);
    if (one_refusal_for_all(report.slaves)) {
        // The line is built from a copy, so the report itself is not changed. Only the first "this
        // slave is" becomes "each slave is", and the line is headed "all 4 slaves" rather than a
        // position.
        slave_report all = report.slaves[0];
        const std::string one = "this slave is";
        if (const size_t at = all.message.find(one); at != std::string::npos)
            all.message.replace(at, one.size(), "each slave is");
        return slave_line(report.command, all,
                          "all " + std::to_string(report.slaves.size()) + " slaves");
    }
    std::string text;
    for (const slave_report& s : report.slaves)
        text += slave_line(report.command, s, "slave " + std::to_string(s.position));
    return text;
}

nlohmann::json ops_report_json(const ops_report& report) {
    // exit is always present. A report that ended early carries only exit and error, with no
    // outcome and no slaves.
    nlohmann::json document = {{"exit", report.exit}};
    if (!report.error.empty()) {
        document["error"] = report.error;
        return document;
    }
    // outcome is omitted when the report has no slaves.
    if (const slave_report* decisive = report.decisive_slave())
        document["outcome"] = slave_outcome_name(decisive->outcome);
    nlohmann::json slaves = nlohmann::json::array();
    for (const slave_report& s : report.slaves)
        slaves.push_back(slave_json(report.command, s));
    document["slaves"] = std::move(slaves);
    return document;
}
