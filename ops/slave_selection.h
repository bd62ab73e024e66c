// The `--slave` argument: one position from 1, a list such as "1,3,5-8", or "all".
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Positions address slaves with a 16-bit auto-increment address, so none lies beyond this.
inline constexpr int SLAVE_POSITION_MAX = 65535;

struct slave_selection {
    bool all = false;
    std::vector<int> positions;  // ascending, without repeats (empty when `all`)
};

// false with `error` for an empty item, a position below 1 or above SLAVE_POSITION_MAX, a range
// whose end lies before its start, or anything that is not a number.
bool slave_selection_parse(std::string_view text, slave_selection& selection, std::string& error);

// The selected positions on a segment of `slave_count` slaves. When a named position lies beyond
// the count, returns false and sets `absent` to the first such position.
bool slave_selection_resolve(const slave_selection& selection, int slave_count,
                             std::vector<int>& positions, int& absent);
