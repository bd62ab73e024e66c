// The range transfers as the job calls them: slave 1's EEPROM against the work image, on the
// process's one link context.
#pragma once

#include <cstdint>

#include "sii_range.h"

// sii_read_range / sii_write_range of the eeprom layer with ecat_link_context and image_work.
// 1 when the range was accepted and transferred, 0 when refused.
// `progress`, when given, is told after every word or read step.
int sii_read_range(int32_t slave, int32_t start, int32_t length,
                   sii_range_progress* progress = nullptr);
int sii_write_range(int32_t slave, int32_t length, int32_t start,
                    sii_range_progress* progress = nullptr);
// Read steps of the last sii_read_range above that failed and were stored as zeros (0 after a
// read whose every step succeeded, and after a refused range).
int32_t sii_last_read_failed_steps();
