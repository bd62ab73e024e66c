// Dialog units to pixels: the platform's base-unit rounding and MulDiv rounding.
#include <QTest>

#include "dialog_units.h"

class test_dialog_units : public QObject {
    Q_OBJECT
  private slots:
    // The expected base_x values equal the alphabet width divided by 52, rounded half up. So 337 /
    // 52 ≈ 6.48 gives 6, 338 / 52 = 6.5 gives 7, and a zero width gives zero.
    void base_units_round_the_average_width() {
        const struct {
            int alphabet_width;
            int height;
            int base_x;
        } cases[] = {
            {312, 13, 6},  // exactly 6 pixels a letter
            {337, 13, 6},  // 6.48: rounds down
            {338, 13, 7},  // 6.5: rounds up
            {364, 15, 7}, {0, 0, 0},
        };
        for (const auto& c : cases) {
            const dialog_base_units base =
                dialog_base_units_from_metrics(c.alphabet_width, c.height);
            QCOMPARE(base.x, c.base_x);
            // In every case the vertical base unit is the height passed in, unchanged.
            QCOMPARE(base.y, c.height);
        }
    }

    // The expected pixels are units × base_x / 4 and units × base_y / 8. For example, 4 units at 7
    // × 16 give exactly 7 and 8.
    void units_convert_with_rounding_half_away_from_zero() {
        const struct {
            int base_x, base_y;
            int units;
            int x_pixels, y_pixels;
        } cases[] = {
            {6, 13, 227, 341, 369},  // 340.5 -> 341; 368.875 -> 369
            {6, 13, 303, 455, 492},  // 454.5 -> 455; 492.375 -> 492
            {6, 13, 41, 62, 67},     // 61.5 -> 62; 66.625 -> 67
            {6, 13, 0, 0, 0},       {7, 16, 4, 7, 8}, {7, 15, 1, 2, 2},  // 1.75 -> 2; 1.875 -> 2
            {6, 13, -3, -5, -5},                                         // -4.5 -> -5; -4.875 -> -5
        };
        for (const auto& c : cases) {
            const dialog_base_units base{c.base_x, c.base_y};
            QCOMPARE(dialog_units_to_pixels_x(c.units, base), c.x_pixels);
            QCOMPARE(dialog_units_to_pixels_y(c.units, base), c.y_pixels);
        }
    }

    void rectangles_convert_each_field() {
        // Each field converts on its own: the width 89 becomes 89 × 6 / 4 = 133.5 → 134. The right
        // edge is 220 × 6 / 4 = 330 → 330, so 330 − 197 would give only 133.
        const dialog_base_units base{6, 13};
        // The main window's "Exit" button: 131, 255, 89 x 41.
        QCOMPARE(dialog_units_to_rect(131, 255, 89, 41, base), QRect(197, 414, 134, 67));
        QCOMPARE(dialog_units_to_size(227, 303, base), QSize(341, 492));
    }
};

// QTEST_GUILESS_MAIN runs the slots without a widget application, since only integer metrics are
// converted here.
QTEST_GUILESS_MAIN(test_dialog_units)
#include "test_dialog_units.moc"
