// Numbers and hex binary as ESI files write them.
#include "esi_number.h"

#include <charconv>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only space, tab, CR and LF count as white space.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// For example, " #x1A00 " gives 6656, "+7" gives 7 and "-5" gives -5 where min allows it. "+-7",
// "#x-1", "12a" and empty text give nothing. from_chars reports overflow of int64 as an error, so
// a huge number gives nothing instead of wrapping.
std::optional<int64_t> esi_parse_number(std::string_view text, int64_t min, int64_t max) {
    text = trimmed(text);
    int base = 10;
    if (text.size() >= 2 && text[0] == '#' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);  // from_chars takes a '-' but not a '+'
        if (!text.empty() && text[0] == '-')
            return std::nullopt;
    }
    // from_chars would take a sign after "#x"; a hex number has none.
    if (text.empty() || (base == 16 && text[0] == '-'))
        return std::nullopt;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    // The parse must stop exactly at the end, so any trailing character rejects the whole text.
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<bool> esi_parse_boolean(std::string_view text) {
    text = trimmed(text);
    // The comparison is case-sensitive, so "True" or "TRUE" gives nothing.
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

// For example, "08 0E" gives {0x08, 0x0E}. A space inside a pair, as in "0 8", fails on the low
// digit, and a lone last digit fails the length check. Text without any digits, empty text
// included, gives an empty vector, not nothing.
std::optional<std::vector<uint8_t>> esi_parse_hex_bytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t position = 0;
    while (position < text.size()) {
        if (is_space(text[position])) {
            ++position;
            continue;
        }
        if (position + 1 >= text.size())
            return std::nullopt;
        const int high = hex_digit(text[position]);
        const int low = hex_digit(text[position + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        position += 2;
    }
    return bytes;
}
