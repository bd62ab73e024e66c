// Byte-range transfers: a slave's EEPROM into an image buffer in 4- or 8-byte steps, and an image
// buffer into the EEPROM word by word.
#include "sii_range.h"

#include <algorithm>
#include <cstdio>

#include "ecat_frame.h"
#include "ecat_transaction.h"
#include "sii_register.h"

namespace {

constexpr int CONFIGURATION_TIMEOUT_US = 6000;
constexpr int STATUS_READ_TIMEOUT_US = 6000;
constexpr uint32_t WORD_TIMEOUT_US = 20000;  // each wait for idle of a word read or write
constexpr int WORDS_PER_FLUSH = 100;

// EEPROM Configuration (0x0500) values.
constexpr uint8_t CONFIGURATION_FORCE_ECAT = 0x02;  // take the EEPROM from the PDI
constexpr uint8_t CONFIGURATION_NO_PDI = 0x00;      // and do not offer it back

// The byte offset that ranges must end at or below: the image, in whole words, at most 32 KiB.
int64_t range_limit(const sii_range_target& target) {
    if (target.image == nullptr || target.image_size <= 0)
        return 0;
    return std::min<int64_t>(target.image_size & ~int32_t{1}, SII_RANGE_LIMIT);
}

// The refusals common to both directions. 64-bit sums: start + length must not overflow.
bool range_accepted(const ecat_context& context, int32_t slave, int32_t start, int32_t length,
                    const sii_range_target& target) {
    if (slave <= 0 || slave > context.slaves_found)
        return false;
    if (start < 0)
        return false;  // would index before the image's first byte
    return int64_t{start} + length <= range_limit(target);
}

// Slave n answers the auto-increment address 1 - n.
uint16_t slave_adp(int32_t slave) {
    return static_cast<uint16_t>(1 - slave);
}

// Forces EtherCAT access to the EEPROM (0x02), then withdraws the PDI offer (0x00). The slave
// keeps whichever setting took effect; a failure shows later as failed words.
void take_eeprom_from_pdi(ecat_port& port, uint16_t adp) {
    const uint8_t force = CONFIGURATION_FORCE_ECAT;
    const uint8_t no_pdi = CONFIGURATION_NO_PDI;
    ecat_autoinc_write(port, adp, SII_REG_CONFIGURATION, 1, &force, CONFIGURATION_TIMEOUT_US);
    ecat_autoinc_write(port, adp, SII_REG_CONFIGURATION, 1, &no_pdi, CONFIGURATION_TIMEOUT_US);
}

void report_progress(const sii_range_target& target, int64_t done, int32_t length) {
    if (target.progress != nullptr) {
        target.progress->range_progress(static_cast<int32_t>(std::min<int64_t>(done, length)),
                                        length);
    }
}

}  // namespace

int sii_read_range(ecat_context& context, int32_t slave, int32_t start, int32_t length,
                   sii_range_target& target) {
    target.failed_steps = 0;
    if (!range_accepted(context, slave, start, length, target))
        return 0;
    // Block reads address words and store from byte b on: an odd start would store every byte
    // one place off.
    if (start % 2 != 0)
        return 0;
    const uint16_t adp = slave_adp(slave);
    take_eeprom_from_pdi(context.link_port, adp);

    // The step follows the read-size bit once for the whole range; a failed status read leaves
    // the word 0 and so selects 4 bytes.
    uint8_t word[2] = {};
    ecat_autoinc_read(context.link_port, adp, SII_REG_CONTROL_STATUS, sizeof word, word,
                      STATUS_READ_TIMEOUT_US);
    const uint16_t status = ecat_get_u16(word, sizeof word, 0);
    const int32_t step = (status & SII_STATUS_READ_SIZE_8) ? 8 : 4;

    const int64_t end = int64_t{start} + length;
    for (int64_t b = start; b < end; b += step) {
        uint64_t value = 0;
        if (!sii_read_block_checked(context, adp, static_cast<uint32_t>(b >> 1), WORD_TIMEOUT_US,
                                    value)) {
            ++target.failed_steps;
        }
        // The last step may reach past the range (lengths are rounded up to whole steps), but
        // never past the image.
        const int64_t stored = std::min<int64_t>(step, target.image_size - b);
        for (int64_t i = 0; i < stored; ++i) {
            target.image[b + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        report_progress(target, b + step - start, length);
    }
    return 1;
}

int sii_write_range(ecat_context& context, int32_t slave, int32_t length, int32_t start,
                    sii_range_target& target) {
    if (!range_accepted(context, slave, start, length, target))
        return 0;
    const uint16_t adp = slave_adp(slave);
    take_eeprom_from_pdi(context.link_port, adp);

    // Each word written is the aligned byte pair holding byte p, so the EEPROM is written in whole
    // words; the pair lies inside the image because the limit is a whole number of words.
    int words_since_flush = 0;
    const int64_t end = int64_t{start} + length;
    for (int64_t p = start; p < end; p += 2) {
        const int64_t low = p & ~int64_t{1};
        const uint16_t data = ecat_get_u16(target.image, static_cast<size_t>(target.image_size),
                                           static_cast<size_t>(low));
        sii_write_word(context, adp, static_cast<uint32_t>(p >> 1), data, WORD_TIMEOUT_US);
        report_progress(target, p + 2 - start, length);
        // A long write takes seconds; keep whatever the process printed flowing meanwhile.
        if (++words_since_flush == WORDS_PER_FLUSH) {
            std::fflush(stdout);
            words_since_flush = 0;
        }
    }
    return 1;
}
