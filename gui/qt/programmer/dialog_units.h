// Dialog-template units turned into pixels from the dialog font's metrics, as the platform's
// dialog manager does: base units from the font, then x * base_x / 4 and y * base_y / 8.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

struct dialog_base_units {
    int x = 0;  // average character width of the dialog font, in pixels
    int y = 0;  // character height of the dialog font, in pixels
};

// The templates' font: "MS Shell Dlg", 8 point (a sans-serif face where that one is absent).
QFont dialog_template_font();

// Average width of "A".."Z" "a".."z" over 52, rounded; height of the font (ascent + descent).
dialog_base_units dialog_base_units_from_font(const QFont& font);
// Rounded as the platform's MulDiv does it; the average width comes in as the sum of the 52.
dialog_base_units dialog_base_units_from_metrics(int alphabet_width, int font_height);

int dialog_units_to_pixels_x(int units, const dialog_base_units& base);
int dialog_units_to_pixels_y(int units, const dialog_base_units& base);
QRect dialog_units_to_rect(int x, int y, int width, int height, const dialog_base_units& base);
QSize dialog_units_to_size(int width, int height, const dialog_base_units& base);
