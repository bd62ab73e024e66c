// Intel HEX reading (records 00, 01, 02, 04; 03 and 05 ignored) and writing (16 bytes a record).
#include "intel_hex.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Record type bytes as they appear in byte 3 of each record.
constexpr uint8_t RECORD_DATA = 0x00;
constexpr uint8_t RECORD_END_OF_FILE = 0x01;
constexpr uint8_t RECORD_EXTENDED_SEGMENT = 0x02;
constexpr uint8_t RECORD_START_SEGMENT = 0x03;
constexpr uint8_t RECORD_EXTENDED_LINEAR = 0x04;
constexpr uint8_t RECORD_START_LINEAR = 0x05;
// Byte count, two address bytes, type and checksum: a record's bytes besides its data.
constexpr size_t RECORD_FRAME_BYTES = 5;

// Formats up to two numbers into one message. Text longer than the 160-byte buffer is cut short,
// because snprintf stops at the buffer size.
std::string format_message(const char* format, uint32_t a, uint32_t b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

sii_load_status fault(sii_load_error error, uint32_t line, const std::string& what) {
    return {error, line, "Intel HEX line " + std::to_string(line) + ": " + what};
}

// Gives the value of one hex digit of either case, and nothing for any other character.
std::optional<uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// Carriage return counts as blank, so trimming reduces a CRLF line to its record.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && is_blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back()))
        line.remove_suffix(1);
    return line;
}

// The record's bytes from the digits after the colon; nothing when a character is not a hex digit
// or the digits do not pair up.
std::optional<std::vector<uint8_t>> record_bytes(std::string_view digits) {
    // An odd count of digits cannot form whole bytes: ":10000" has five digits after the colon.
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const auto high = hex_digit(digits[i]);
        const auto low = hex_digit(digits[i + 1]);
        if (!high || !low)
            return std::nullopt;
        // The high digit comes first, so '1' then 'F' gives 0x1F.
        out.push_back(static_cast<uint8_t>((*high << 4) | *low));
    }
    return out;
}

// The record length that each type requires, beside data records (any length).
std::optional<size_t> required_data_length(uint8_t type) {
    // Fixed lengths let the parser read data[0] and data[1] of 02 and 04 records without further
    // bounds checks. Giving nothing for other types makes the parser refuse them.
    switch (type) {
        case RECORD_END_OF_FILE:
            return 0;
        case RECORD_EXTENDED_SEGMENT:
        case RECORD_EXTENDED_LINEAR:
            return 2;
        case RECORD_START_SEGMENT:
        case RECORD_START_LINEAR:
            return 4;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Parses the same way and throws the gap list away.
sii_load_status intel_hex_parse(std::string_view text, size_t bytes_max,
                                std::vector<uint8_t>& bytes) {
    std::vector<intel_hex_gap> gaps;
    return intel_hex_parse(text, bytes_max, bytes, gaps);
}

sii_load_status intel_hex_parse(std::string_view text, size_t bytes_max,
                                std::vector<uint8_t>& bytes, std::vector<intel_hex_gap>& gaps) {
    // Both outputs are cleared first, so every early return leaves them empty; `bytes` is only
    // assigned on success.
    bytes.clear();
    gaps.clear();
    if (text.size() > INTEL_HEX_TEXT_BYTES_MAX)
        return {sii_load_error::too_large, 0,
                "Intel HEX text longer than " + std::to_string(INTEL_HEX_TEXT_BYTES_MAX) +
                    " bytes: too long for an image of at most " + std::to_string(bytes_max) +
                    " bytes"};
    // Every byte starts as 0xFF, so addresses no record gives read as erased EEPROM. `filled`
    // records which addresses a record wrote, for the duplicate check and the gap list.
    std::vector<uint8_t> image(bytes_max, 0xFF);
    std::vector<bool> filled(bytes_max, false);
    size_t extent = 0;   // one past the highest data byte
    uint32_t base = 0;   // from the last 02 or 04 record
    bool ended = false;  // the end-of-file record was read
    uint32_t end_line = 0;
    uint32_t line_number = 0;
    size_t at = 0;
    // Lines are split on LF; the last line need not end with one.
    while (at < text.size()) {
        const size_t newline = text.find('\n', at);
        const size_t stop = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = trimmed(text.substr(at, stop - at));
        // With no newline this moves past the end of the text, which ends the loop.
        at = stop + 1;
        ++line_number;
        if (line.empty())
            continue;
        // Only blank lines, skipped above, may follow the end-of-file record.
        if (ended)
            return fault(sii_load_error::hex_no_end, line_number,
                         "text after the end-of-file record of line " + std::to_string(end_line));
        if (line.front() != ':')
            return fault(sii_load_error::hex_syntax, line_number, "does not start with ':'");
        const auto record = record_bytes(line.substr(1));
        if (!record)
            return fault(sii_load_error::hex_syntax, line_number,
                         "not an even number of hexadecimal digits after ':'");
        // The byte count must match exactly: count 0x10 needs 0x10 + 5 = 21 bytes, which is 42
        // digits.
        if (record->size() < RECORD_FRAME_BYTES ||
            (*record)[0] + RECORD_FRAME_BYTES != record->size())
            return fault(sii_load_error::hex_syntax, line_number,
                         "record length does not match its byte count");
        // All bytes, the checksum included, must add up to 0 modulo 256.
        uint8_t sum = 0;
        for (const uint8_t byte : *record)
            sum = static_cast<uint8_t>(sum + byte);
        if (sum != 0) {
            const uint8_t stored = record->back();
            // Because `sum` includes `stored`, stored - sum is the value that would make the total
            // zero: stored 0x10 with sum 0x05 gives 0x0B.
            const uint8_t right = static_cast<uint8_t>(stored - sum);
            return fault(sii_load_error::hex_checksum, line_number,
                         format_message("checksum 0x%02X, should be 0x%02X", stored, right));
        }
        const size_t count = (*record)[0];
        // The 16-bit offset is big-endian, taken from bytes 1 and 2.
        const uint32_t offset = static_cast<uint32_t>(((*record)[1] << 8) | (*record)[2]);
        const uint8_t type = (*record)[3];
        const uint8_t* data = record->data() + 4;
        // Non-data types are checked for support and exact length before the switch reads their
        // data bytes.
        if (type != RECORD_DATA) {
            const auto length = required_data_length(type);
            if (!length)
                return fault(sii_load_error::hex_record, line_number,
                             format_message("record type 0x%02X is not supported", type));
            if (count != *length)
                return fault(sii_load_error::hex_record, line_number,
                             format_message("record type 0x%02X with %u data bytes", type,
                                            static_cast<uint32_t>(count)));
        }
        switch (type) {
            case RECORD_DATA:
                for (size_t i = 0; i < count; ++i) {
                    // The address is computed in 64 bits so base + offset + i cannot wrap: base
                    // 0xFFFF0000 with offset 0xFFFF and i 0x10 would pass 32 bits.
                    const uint64_t address = uint64_t{base} + offset + i;
                    if (address >= bytes_max)
                        return fault(sii_load_error::hex_address, line_number,
                                     format_message("data at address 0x%X, past the image limit "
                                                    "of %u bytes",
                                                    static_cast<uint32_t>(address),
                                                    static_cast<uint32_t>(bytes_max)));
                    // A second record for the same address is refused rather than overwriting the
                    // first.
                    if (filled[address])
                        return fault(sii_load_error::hex_address, line_number,
                                     format_message("address 0x%X already given",
                                                    static_cast<uint32_t>(address)));
                    filled[address] = true;
                    image[address] = data[i];
                    // `extent` ends up one past the highest address written, whatever order the
                    // records come in.
                    if (address + 1 > extent)
                        extent = static_cast<size_t>(address + 1);
                }
                break;
            case RECORD_END_OF_FILE:
                ended = true;
                end_line = line_number;
                break;
            case RECORD_EXTENDED_SEGMENT:
                // The segment base is the 16-bit value times 16, so 0x1000 gives 0x10000.
                base = static_cast<uint32_t>(((data[0] << 8) | data[1]) << 4);
                break;
            case RECORD_EXTENDED_LINEAR:
                // The linear base is the 16-bit value times 65536, so 0x0001 gives 0x10000. Each
                // 02 or 04 record replaces the base set by the one before.
                base = static_cast<uint32_t>((data[0] << 8) | data[1]) << 16;
                break;
            default:  // start addresses: meaningless for an EEPROM image
                break;
        }
    }
    // `line_number` stays 0 only when the loop saw no lines, which is the case for empty text.
    if (!ended && line_number == 0)
        return {sii_load_error::hex_no_end, 0, "Intel HEX: no records at all"};
    if (!ended)
        return fault(sii_load_error::hex_no_end, line_number,
                     "no end-of-file record (type 01) by the last line: the file may be cut short");
    // An end record with no data records before it leaves `extent` at 0.
    if (extent == 0)
        return {sii_load_error::empty, 0, "Intel HEX: no data records"};
    // Unfilled addresses below `extent` are merged into runs: with filled 0, 1 and 4 and extent 5
    // this gives one gap {2, 3}. Nothing past `extent` is reported, since `extent` ends on a
    // filled byte.
    for (size_t b = 0; b < extent; ++b) {
        if (filled[b])
            continue;
        if (gaps.empty() || gaps.back().last + 1 != b)
            gaps.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(b)});
        else
            gaps.back().last = static_cast<uint32_t>(b);
    }
    // The image is trimmed to the highest data byte, so it may be shorter than `bytes_max`.
    image.resize(extent);
    bytes = std::move(image);
    return {};
}

std::string intel_hex_format(std::span<const uint8_t> bytes) {
    std::string text;
    // Reserves about 44 characters per 16-byte record, plus room for the end record.
    text.reserve(bytes.size() / INTEL_HEX_RECORD_BYTES * 44 + 32);
    const auto record = [&](uint8_t type, uint16_t offset, std::span<const uint8_t> data) {
        char digits[16];
        // The checksum starts from the count, both offset bytes and the type, then adds each data
        // byte.
        uint8_t sum = static_cast<uint8_t>(data.size() + (offset >> 8) + (offset & 0xFF) + type);
        std::snprintf(digits, sizeof digits, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                      offset, type);
        text += digits;
        for (const uint8_t byte : data) {
            std::snprintf(digits, sizeof digits, "%02X", byte);
            text += digits;
            sum = static_cast<uint8_t>(sum + byte);
        }
        // Writes the two's complement of the sum so the record's bytes add up to 0: sum 0x40 gives
        // 0xC0.
        std::snprintf(digits, sizeof digits, "%02X\n", static_cast<uint8_t>(0x100 - sum) & 0xFF);
        text += digits;
    };
    // `upper` starts at 0, so an image under 64 KiB gets no 04 record at all.
    uint32_t upper = 0;  // the upper 16 address bits in force
    // Records start at multiples of 16, which divide 65536. No record crosses a 64 KiB boundary,
    // so one 04 record per boundary is enough.
    for (size_t at = 0; at < bytes.size(); at += INTEL_HEX_RECORD_BYTES) {
        const auto address = static_cast<uint32_t>(at);
        // At 0x10000 the upper bits change from 0 to 1, which gives a 04 record with data 00 01
        // before the data record at offset 0000.
        if ((address >> 16) != upper) {
            upper = address >> 16;
            const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8),
                                      static_cast<uint8_t>(upper & 0xFF)};
            record(RECORD_EXTENDED_LINEAR, 0, value);
        }
        // The last record holds whatever remains: 5 bytes for an image of 37 bytes.
        const size_t count = std::min(INTEL_HEX_RECORD_BYTES, bytes.size() - at);
        record(RECORD_DATA, static_cast<uint16_t>(address & 0xFFFF), bytes.subspan(at, count));
    }
    record(RECORD_END_OF_FILE, 0, {});
    return text;
}
