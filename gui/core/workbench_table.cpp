// The workbench's slave table: column titles and cell texts shared by the Qt and Win32 windows.
#include "workbench_table.h"

#include <cstdio>

#include "progress_display.h"

namespace {

// Indexed by workbench_column, so the titles must stay in the enum's order; a column added to the
// enum needs its title at the same index, or its entry is left null.
constexpr const char* COLUMN_TITLES[WORKBENCH_COLUMNS] = {
    "Slave", "Alias", "Vendor ID", "Product code", "Revision", "Serial",
    "Name",  "EEPROM", "State",    "ESI device",   "Progress", "Result"};

// Eight zero-padded hex digits, as 2 gives "0x00000002"; the buffer holds those ten characters and
// the terminator.
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

// An index outside the columns gives an empty title rather than null, so a view may ask for any
// column.
const char* workbench_column_title(int column) {
    return column >= 0 && column < WORKBENCH_COLUMNS ? COLUMN_TITLES[column] : "";
}

int workbench_row_percent(const workbench_row& row) {
    // 100ull widens the product so done_bytes * 100 cannot overflow 32 bits; 512 of 1024 bytes
    // gives 50. A zero total gives 0 instead of dividing by zero.
    return row.total_bytes == 0 ? 0 : static_cast<int>(100ull * row.done_bytes / row.total_bytes);
}

std::string workbench_cell_text(const workbench_row& row, int column) {
    // A silent row has no header and a blank EEPROM's header is all 0xFF, so both leave the
    // header's cells empty.
    const bool header = row.header && !row.header->blank;
    switch (column) {
        case WORKBENCH_POSITION:
            return std::to_string(row.position);
        case WORKBENCH_ALIAS:
            return header ? std::to_string(row.header->alias) : std::string();
        case WORKBENCH_VENDOR:
            return header ? hex8(row.header->vendor_id) : std::string();
        case WORKBENCH_PRODUCT:
            return header ? hex8(row.header->product_code) : std::string();
        case WORKBENCH_REVISION:
            return header ? hex8(row.header->revision) : std::string();
        case WORKBENCH_SERIAL:
            return header ? hex8(row.header->serial) : std::string();
        case WORKBENCH_NAME:
            return row.name;
        case WORKBENCH_EEPROM_BYTES:
            return header ? std::to_string(row.header->eeprom_bytes) : std::string();
        case WORKBENCH_STATE:
            return workbench_slave_state_text(row.state);
        case WORKBENCH_ESI:
            return row.esi_device;
        case WORKBENCH_PROGRESS:
            // Empty when no operation runs on the row, or before the total is known, which would
            // read as 0%.
            if (!row.active || row.total_bytes == 0)
                return {};
            return std::string(progress_stage_name(row.stage)) + " " +
                   std::to_string(workbench_row_percent(row)) + "%";
        case WORKBENCH_RESULT:
            return row.result;
        default:
            return {};
    }
}
