// The inspect window's EEPROM map: one bar of the image's regions by word range, drawn with GDI,
// each region in its colour with its name where it fits; a click on a region tells the parent.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "workbench_presenter.h"

// Sent to the parent as WM_COMMAND (this code, the bar's id) when a region is clicked; the
// region is then eeprom_map_bar_chosen().
inline constexpr WORD EEPROM_MAP_BAR_CHOSEN = 1;

bool eeprom_map_bar_register(HINSTANCE instance);
HWND eeprom_map_bar_create(HWND parent, int id, HINSTANCE instance);
// The regions (owned by the parent, kept alive as long as the bar) of an image of `words` words.
void eeprom_map_bar_set(HWND bar, const std::vector<workbench_region>* regions, size_t words);
// The region drawn as chosen (framed), or none.
void eeprom_map_bar_mark(HWND bar, std::optional<size_t> region);
std::optional<size_t> eeprom_map_bar_chosen(HWND bar);
