// The production record as JSON (records --json, station --json, the spool) and as CSV rows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_store.h"

// The record's fields, in the order of its CSV columns.
const std::vector<std::string>& record_field_names();

// One JSON object with every field (null where an optional field is unset).
nlohmann::json record_to_json(const production_record& record);

// The record a JSON object holds; false with `error` when a field is missing or has the wrong
// type.
bool record_from_json(const nlohmann::json& object, production_record& record, std::string& error);

// The CSV header line and one record's line (RFC 4180: fields with a comma, a double quote, a
// carriage return or a line feed are quoted, double quotes doubled; lines end with CRLF; an
// unset optional field is an empty field).
std::string records_csv_header();
std::string record_csv_line(const production_record& record);
