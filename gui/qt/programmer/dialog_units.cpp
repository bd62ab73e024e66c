// Dialog-unit conversion with the dialog font's base units.
#include "dialog_units.h"

#include <QFontMetrics>

namespace {

// number * numerator / denominator, rounded half away from zero (the platform's MulDiv).
int mul_div(int number, int numerator, int denominator) {
    // Widened first so the product of two ints cannot overflow before the division.
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    // Division truncates toward zero, so half is added or subtracted by sign: 50 / 4 = 12.5 gives
    // (50 + 2) / 4 = 13, and -50 gives -13.
    const long long rounded =
        product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(rounded);
}

}  // namespace

QFont dialog_template_font() {
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Alphabet width 312 gives 312 / 26 = 12, then (12 + 1) / 2 = 6, which is 312 / 52 rounded half
// up.
dialog_base_units dialog_base_units_from_metrics(int alphabet_width, int font_height) {
    // The dialog manager averages over the 52 letters and rounds: (width / 26 + 1) / 2.
    return {(alphabet_width / 26 + 1) / 2, font_height};
}

dialog_base_units dialog_base_units_from_font(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return dialog_base_units_from_metrics(width, metrics.height());
}

// Horizontal units are quarters of base x: 10 units with base x 6 give 60 / 4 = 15 pixels.
int dialog_units_to_pixels_x(int units, const dialog_base_units& base) {
    return mul_div(units, base.x, 4);
}

// Vertical units are eighths of base y: 8 units give exactly the font height.
int dialog_units_to_pixels_y(int units, const dialog_base_units& base) {
    return mul_div(units, base.y, 8);
}

QRect dialog_units_to_rect(int x, int y, int width, int height, const dialog_base_units& base) {
    return {dialog_units_to_pixels_x(x, base), dialog_units_to_pixels_y(y, base),
            dialog_units_to_pixels_x(width, base), dialog_units_to_pixels_y(height, base)};
}

QSize dialog_units_to_size(int width, int height, const dialog_base_units& base) {
    return {dialog_units_to_pixels_x(width, base), dialog_units_to_pixels_y(height, base)};
}
