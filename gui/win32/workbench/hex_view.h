// The inspect window's hex view: a virtual control that paints only the lines in sight (a 32 KiB
// image scrolls as fast as a small one), each byte on its region's colour, the words chosen in
// the tree or the map highlighted, and bytes that differ from the image beside it in red.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "workbench_presenter.h"

// What the view shows; owned by its parent, which keeps it alive as long as the view.
struct hex_view_data {
    const std::vector<uint8_t>* bytes = nullptr;
    const std::vector<workbench_region>* regions = nullptr;
    const std::vector<uint8_t>* other = nullptr;  // the image beside it, or none
};

// Registers the class once per process; false when it cannot be.
bool hex_view_register(HINSTANCE instance);
HWND hex_view_create(HWND parent, int id, HINSTANCE instance);
void hex_view_set_data(HWND view, const hex_view_data& data);
// Scrolls so that the words are in sight and highlights them.
void hex_view_show_words(HWND view, uint32_t first_word, uint32_t last_word);
size_t hex_view_top_line(HWND view);
// Keys the view leaves to its parent (Tab, Esc) reach it as WM_KEYDOWN.
