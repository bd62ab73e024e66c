// The workbench's Inspect window: the decoded image as a tree (what `quorvel info` shows), its
// bytes in a hex view coloured by the category they belong to, and the EEPROM map as one bar.
// Choosing a tree node or a region of the map shows its words in the hex view. Not modal: it
// lives beside the main window (its owner) until closed (Esc, or the close box).
#pragma once

#include <windows.h>

class workbench_presenter;
struct workbench_inspection;

// Opens an Inspect window on a copy of the presenter's inspection; false when there is none or
// the window could not be made.
bool inspect_window_show(HWND owner, workbench_presenter& presenter);
// Two images side by side (a slave's EEPROM and a file, two files): the tree of the left one,
// both hex views with the bytes that differ marked, both maps.
bool inspect_window_show_side_by_side(HWND owner, const workbench_inspection& left,
                                      const workbench_inspection& right);

// The controls' ids, for tests that drive the window.
inline constexpr int INSPECT_TREE_ID = 100;
inline constexpr int INSPECT_HEX_ID = 110;  // the left one; the right one is the next id
inline constexpr int INSPECT_MAP_ID = 120;  // the left one's; the right one's is the next id
