// Text laid out in columns: every cell as wide as the widest of its column, so that lines of any
// width line up (listings of slaves, sync managers, PDO entries).
#pragma once

#include <string>
#include <vector>

struct text_column_layout {
    std::string separator = "  ";
    std::vector<bool> right_aligned;  // by column; a column not listed is left-aligned
};

// One line per row, without a newline. Cells are padded to their column's width: left-aligned
// ones after the text, right-aligned ones before it. A row's last cell, when left-aligned, is
// neither padded nor counted in its column's width, so a long closing text (a message, a type
// name) widens no column and leaves no trailing spaces; rows may have fewer cells than others.
std::vector<std::string> text_columns(const std::vector<std::vector<std::string>>& rows,
                                      const text_column_layout& layout = {});
