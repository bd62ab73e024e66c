// What the workbench's slave table shows: its columns, their titles and each cell's text, the
// same in every toolkit's window.
#pragma once

#include <string>

#include "workbench_presenter.h"

enum workbench_column : int {
    WORKBENCH_POSITION,
    WORKBENCH_ALIAS,
    WORKBENCH_VENDOR,
    WORKBENCH_PRODUCT,
    WORKBENCH_REVISION,
    WORKBENCH_SERIAL,
    WORKBENCH_NAME,
    WORKBENCH_EEPROM_BYTES,
    WORKBENCH_STATE,
    WORKBENCH_ESI,
    WORKBENCH_PROGRESS,
    WORKBENCH_RESULT,
    WORKBENCH_COLUMNS
};

const char* workbench_column_title(int column);
// The running operation's share of the row, 0 to 100.
int workbench_row_percent(const workbench_row& row);
// The cell's text (UTF-8): the header's fields only where the EEPROM holds a header, the
// progress ("writing 55%") only while an operation runs on the row.
std::string workbench_cell_text(const workbench_row& row, int column);
