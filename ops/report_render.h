// A report as text for people and as one JSON document for scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "report.h"

// The lines printed on standard output (the error of a report that ended early is not among
// them: the front end prints it on standard error).
std::string ops_report_text(const ops_report& report);

// Word ranges as the reports list them: "0x0040-0x0047, 0x0050".
std::string word_ranges_text(const std::vector<word_range>& ranges);

// The JSON document: `exit`, `error` when the command ended before any slave work, `outcome`
// (the decisive slave's) and `slaves` with the fields of the command.
nlohmann::json ops_report_json(const ops_report& report);
