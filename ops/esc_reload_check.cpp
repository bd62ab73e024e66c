// The slave controller's own check of a verified EEPROM: the reload command, then what the ESC
// made of the configuration area (EEPROM Control/Status and the configured station alias).
#include <cstdio>

#include "operations.h"

namespace {

constexpr uint16_t ESC_EEPROM_CONTROL_STATUS = 0x0502;
constexpr uint16_t ESC_STATION_ALIAS = 0x0012;
constexpr uint16_t EEPROM_CHECKSUM_ERROR = 0x0800;  // 0x0502 bit 11
constexpr uint16_t EEPROM_NOT_LOADED = 0x1000;      // 0x0502 bit 12
constexpr uint16_t EEPROM_NOT_ACKNOWLEDGED = 0x2000;  // 0x0502 bit 13
constexpr uint16_t EEPROM_BUSY = 0x8000;              // 0x0502 bit 15

std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

void ops_check_esc_reload(ops_context& context, const sii_image& image, slave_report& slave) {
    const int position = slave.position;
    uint8_t status[2] = {};
    uint8_t alias[2] = {};
    // The link's reload reports a header the ESC refused as a failure too: what the registers
    // say afterwards tells a rejection from a reload that never completed.
    context.link.reload_eeprom(position);
    const bool answered =
        context.link.read_registers(position, ESC_EEPROM_CONTROL_STATUS, status, sizeof status) &&
        context.link.read_registers(position, ESC_STATION_ALIAS, alias, sizeof alias);
    const uint16_t control = static_cast<uint16_t>(status[0] | status[1] << 8);
    if (!answered || (control & (EEPROM_BUSY | EEPROM_NOT_ACKNOWLEDGED))) {
        slave.outcome = slave_outcome::device_fault;
        slave.message = "the EEPROM reload command (4) did not complete: the slave stopped "
                        "answering, stayed busy or the EEPROM did not acknowledge it";
        return;
    }
    const uint16_t alias_register = static_cast<uint16_t>(alias[0] | alias[1] << 8);
    const uint16_t alias_word = image.word(4).value_or(0xFFFF);
    std::string why;
    if (control & EEPROM_CHECKSUM_ERROR) {
        why = "after the reload its EEPROM status (0x0502) reports a checksum error (bit 11) and "
              "the configuration area was not loaded";
    } else if (control & EEPROM_NOT_LOADED) {
        why = "after the reload its EEPROM status (0x0502) reports the configuration area not "
              "loaded (bit 12)";
    } else if (alias_register != alias_word) {
        // ESCs take word 4 into 0x0012 only at their first load after power-on.
        why = "its configured station alias register (0x0012) holds " + hex4(alias_register) +
              " after the reload, not the image's " + hex4(alias_word) +
              " (the alias is taken only at the first load after power-on: power-cycle the unit "
              "and check it again)";
    }
    if (why.empty())
        return;
    slave.outcome = slave_outcome::rejected_by_esc;
    slave.message = "the slave controller rejects the header: " + why;
}
