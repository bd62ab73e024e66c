// The Qt views of an inspection: the EEPROM's map bar, the decoded tree, the hex view coloured by
// category (differing words marked), and a dialog of one source or of two side by side.
#pragma once

#include <QDialog>
#include <vector>

#include "workbench_presenter.h"

// One source: its map, tree and hex view. `differing` (may be empty): words marked in the hex
// view and listed above it.
QWidget* inspection_pane(const workbench_inspection& inspection,
                         const std::vector<sii_word_range>& differing, QWidget* parent);

// A dialog of one inspection ("Inspect SOURCE").
QDialog* inspection_dialog(const workbench_inspection& inspection, QWidget* parent);
// A dialog of two sources side by side with their differing words ("Compare LEFT with RIGHT").
QDialog* comparison_dialog(const workbench_comparison& comparison, QWidget* parent);
