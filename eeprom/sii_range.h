// Byte-range transfers between a slave's SII EEPROM and an image buffer.
#pragma once

#include <cstdint>

#include "ecat_context.h"

// The largest EEPROM handled: ranges end at or below this byte offset.
inline constexpr int32_t SII_RANGE_LIMIT = 32768;

// Told after every word written and every read step how far a range transfer has come, between
// one word's datagrams and the next's: a long transfer takes minutes on a slow EEPROM, and its
// caller may have a window to keep alive meanwhile.
class sii_range_progress {
  public:
    virtual ~sii_range_progress() = default;
    // `done_bytes` of the range's `total_bytes` moved (the last step counts as reaching the end).
    virtual void range_progress(int32_t done_bytes, int32_t total_bytes) = 0;
};

// Where a range transfer reads from or writes into, and what it observed.
struct sii_range_target {
    uint8_t* image;        // the image buffer, byte b = EEPROM byte b
    int32_t image_size;    // bytes in `image` (32768 for the work image); taken down to whole words
    int32_t failed_steps;  // out: read steps that failed (stored as zeros), or whose read command
                           // was never confirmed (stored as delivered, not vouched for)
    sii_range_progress* progress = nullptr;  // none by default
};

// Any context, any slave number (1..slaves_found), any image buffer. 1 when the range was accepted
// and transferred, 0 when refused (no datagram sent, image unchanged).
//
// Refused: a slave number outside 1..slaves_found, a negative start, a range ending past
// min(image_size, 32768) and, for reading, an odd start. Inside an accepted range nothing stops
// the transfer: a read step that fails is stored as zeros and counted in `failed_steps` (reset
// to 0 by every call), a word that cannot be written is passed over.
int sii_read_range(ecat_context& context, int32_t slave, int32_t start, int32_t length,
                   sii_range_target& target);
int sii_write_range(ecat_context& context, int32_t slave, int32_t length, int32_t start,
                    sii_range_target& target);

// The job's forms, on the link context and the work image, live with the image store in the job
// layer (job/sii_job_forms.h), so that this layer does not depend on the one above it.
