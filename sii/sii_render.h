// A decoded image for people (aligned text) and for scripts (JSON): reusable by every command that
// shows an image, whether it came from a file or from a device.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sii_decode.h"

// Header fields, checksum verdict, mailboxes, every category with its decoded fields and names
// resolved through the string table, then the problems (or "none"). Ends with a newline.
std::string sii_render_text(const sii_decoded& decoded);

// `vendor_id`, `product_code`, `revision`, `serial`, `alias`, `eeprom_bytes` (null without a
// header), `checksum` {`stored`, `computed`, `ok`} (null without word 7), `strings`, `categories`
// [{`type`, `name`, `word_offset`, `words`, decoded fields...}], `problems`. Integers are numbers.
nlohmann::json sii_render_json(const sii_decoded& decoded);
