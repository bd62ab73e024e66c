// Parsing and resolving the `--slave` argument.
#include "slave_selection.h"

#include <algorithm>
#include <charconv>

namespace {

// from_chars reads a decimal int and must consume the whole text, so "3x", " 3" and "" fail. Too
// large a number also fails here, as not a slave position rather than out of range.
bool parse_position(std::string_view text, int& position, std::string& error) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, position);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        error = "not a slave position: \"" + std::string(text) + "\"";
        return false;
    }
    // A number that parses but lies outside 1..SLAVE_POSITION_MAX, such as "0", gets the range
    // message.
    if (position < 1 || position > SLAVE_POSITION_MAX) {
        error = "slave position out of range (1 to " + std::to_string(SLAVE_POSITION_MAX) +
                "): " + std::string(text);
        return false;
    }
    return true;
}

}  // namespace

bool slave_selection_parse(std::string_view text, slave_selection& selection, std::string& error) {
    // positions is assigned only at the end, so after any failure the selection stays empty and
    // not `all`.
    selection = {};
    // Only the exact text "all" matches; "ALL" falls through and fails as a number.
    if (text == "all") {
        selection.all = true;
        return true;
    }
    std::vector<int> positions;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // The item is split at its first dash, so "1-2-3" fails on "2-3", and "5-" or "-5" fail on
        // an empty side.
        const size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        if (dash == std::string_view::npos) {
            if (!parse_position(item, first, error))
                return false;
            last = first;
        } else {
            if (!parse_position(item.substr(0, dash), first, error) ||
                !parse_position(item.substr(dash + 1), last, error))
                return false;
            if (last < first) {
                error = "slave range ends before it starts: " + std::string(item);
                return false;
            }
        }
        // A range is expanded in full: "5-8" pushes 5, 6, 7 and 8.
        for (int p = first; p <= last; ++p)
            positions.push_back(p);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // Sorting and deduplicating make overlapping items harmless: "3,1-3" gives 1, 2, 3.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    selection.positions = std::move(positions);
    return true;
}

bool slave_selection_resolve(const slave_selection& selection, int slave_count,
                             std::vector<int>& positions, int& absent) {
    positions.clear();
    absent = 0;
    if (selection.all) {
        for (int p = 1; p <= slave_count; ++p)
            positions.push_back(p);
        // `all` on an empty segment yields no positions and returns false with absent left at 0.
        return slave_count > 0;
    }
    for (const int p : selection.positions) {
        // Positions ascend, so the first one beyond the count is the lowest absent one. For
        // "2,5,9" on 4 slaves, absent is 5 and false is returned, with positions holding only 2.
        if (p > slave_count) {
            absent = p;
            return false;
        }
        positions.push_back(p);
    }
    // A selection that is neither `all` nor holds any position, such as a default one, resolves to
    // false.
    return !positions.empty();
}
