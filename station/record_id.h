// Record ids: random UUIDs (version 4), unique across the stations of a line without a server.
#pragma once

#include <string>

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" from the system's random source.
std::string record_id_make();
