// Column layout of text listings.
#include "text_columns.h"

#include <algorithm>

namespace {

// A column beyond the length of the list counts as left-aligned.
bool right_aligned(const text_column_layout& layout, size_t column) {
    return column < layout.right_aligned.size() && layout.right_aligned[column];
}

// Whether the cell is padded (and so counts in its column's width).
bool padded(const text_column_layout& layout, size_t column, size_t row_cells) {
    return column + 1 < row_cells || right_aligned(layout, column);
}

}  // namespace

std::vector<std::string> text_columns(const std::vector<std::vector<std::string>>& rows,
                                      const text_column_layout& layout) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        // widths grows to the longest row seen so far, and new columns start at 0.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) {
            if (padded(layout, c, row.size()))
                widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                line += layout.separator;
            // A padded cell took part in its column's width in the first pass, so the subtraction
            // can't wrap. An unpadded cell gets no fill and so no trailing spaces. For example,
            // rows {"a","bb","x"} and {"ccc","d"} give "a    bb  x" and "ccc  d".
            const size_t fill = padded(layout, c, row.size()) ? widths[c] - row[c].size() : 0;
            if (right_aligned(layout, c))
                line += std::string(fill, ' ') + row[c];
            else
                line += row[c] + std::string(fill, ' ');
        }
        lines.push_back(std::move(line));
    }
    return lines;
}
