// What changed words mean: the SII header fields and the categories that a word range touches,
// for the preview of a write.
#pragma once

#include <string>
#include <vector>

#include "sii_diff.h"
#include "sii_image.h"

// "identity (product code)", "station alias", "category Strings (10)"... one item per field or
// category touched by any of `ranges`, in address order, looked up in `image` (what is written).
std::vector<std::string> sii_change_meaning(const sii_image& image,
                                            const std::vector<sii_word_range>& ranges);
