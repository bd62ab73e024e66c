// A production record as a JSON object: the record's field names as keys, numbers as numbers,
// null where a field is unset.
#pragma once

#include <nlohmann/json.hpp>

#include "record_store.h"

nlohmann::json production_record_json(const production_record& record);
