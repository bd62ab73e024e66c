// The slave table's cells: a header's fields only where the EEPROM holds one, progress only while
// an operation runs on the row.
#include "workbench_table.h"

#include <gtest/gtest.h>

#include "progress_display.h"

namespace {

// Builds a row at position 3 with fixed header values, so rows built from it differ only in the
// blank flag.
workbench_row row_with_header(bool blank) {
    workbench_row row;
    row.position = 3;
    slave_header header;
    header.blank = blank;
    header.alias = 17;
    header.vendor_id = 0xA51;
    header.product_code = 0x0D080001;
    header.revision = 0x10002;
    header.serial = 1000;
    header.eeprom_bytes = 2048;
    row.header = header;
    return row;
}

TEST(workbench_table, a_header_fills_its_cells_and_a_blank_eeprom_leaves_them_empty) {
    struct cell {
        int column;
        const char* with_header;
    };
    // Vendor, product, revision and serial print as eight-digit uppercase hex (serial 1000 gives
    // 0x000003E8); alias and EEPROM size print in decimal.
    const cell cells[] = {
        {WORKBENCH_ALIAS, "17"},           {WORKBENCH_VENDOR, "0x00000A51"},
        {WORKBENCH_PRODUCT, "0x0D080001"}, {WORKBENCH_REVISION, "0x00010002"},
        {WORKBENCH_SERIAL, "0x000003E8"},  {WORKBENCH_EEPROM_BYTES, "2048"},
    };
    const workbench_row sound = row_with_header(false);
    const workbench_row blank = row_with_header(true);
    for (const cell& c : cells) {
        // Tags any failure with the column's title.
        SCOPED_TRACE(workbench_column_title(c.column));
        EXPECT_EQ(workbench_cell_text(sound, c.column), c.with_header);
        EXPECT_EQ(workbench_cell_text(blank, c.column), "");
    }
    // Position comes from the row, not the header, so it still shows for a blank EEPROM.
    EXPECT_EQ(workbench_cell_text(blank, WORKBENCH_POSITION), "3");
}

TEST(workbench_table, progress_shows_only_while_the_row_is_active) {
    workbench_row row = row_with_header(false);
    row.stage = progress_stage::writing;
    row.done_bytes = 55;
    row.total_bytes = 100;
    // The row is not yet active, so the cell stays empty despite its byte counts.
    EXPECT_EQ(workbench_cell_text(row, WORKBENCH_PROGRESS), "");
    row.active = true;
    // 55 of 100 bytes gives 55%, after the stage name.
    EXPECT_EQ(workbench_cell_text(row, WORKBENCH_PROGRESS),
              std::string(progress_stage_name(progress_stage::writing)) + " 55%");
    EXPECT_EQ(workbench_row_percent(row), 55);
    // A zero total empties the cell even while active.
    row.total_bytes = 0;
    EXPECT_EQ(workbench_cell_text(row, WORKBENCH_PROGRESS), "");
}

}  // namespace
