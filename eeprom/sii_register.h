// The slave controller's SII EEPROM register interface: wait for idle, read a block, write a word.
#pragma once

#include <cstdint>

#include "ecat_context.h"

// ESC registers of the EEPROM interface.
inline constexpr uint16_t SII_REG_CONFIGURATION = 0x0500;
inline constexpr uint16_t SII_REG_CONTROL_STATUS = 0x0502;
inline constexpr uint16_t SII_REG_ADDRESS = 0x0504;
inline constexpr uint16_t SII_REG_DATA = 0x0508;

// EEPROM Control/Status bits.
inline constexpr uint16_t SII_STATUS_BUSY = 0x8000;
inline constexpr uint16_t SII_STATUS_ERROR_BITS = 0x7800;
inline constexpr uint16_t SII_STATUS_NACK = 0x2000;
inline constexpr uint16_t SII_STATUS_READ_SIZE_8 = 0x0040;
inline constexpr uint16_t SII_STATUS_TWO_ADDRESS_BYTES = 0x0080;  // EEPROM above 16 Kbit
inline constexpr uint16_t SII_STATUS_ENABLE_ERROR = 0x4000;       // write without write enable

// Bounds of the protocol's retries.
inline constexpr int SII_ATTEMPTS_MAX = 4;  // tries of each command, data write and data read
// A command the EEPROM did not acknowledge is sent again until it is acknowledged, or until at
// least SII_NACKS_MIN have been missed and SII_NACK_WINDOW_US have passed since the word's first
// command. The window covers a 24-series EEPROM's write cycle (at most 5 ms) four times over, and
// slower parts or emulations within it.
inline constexpr int SII_NACKS_MIN = 3;
inline constexpr uint32_t SII_NACK_WINDOW_US = 20000;

// Command words.
inline constexpr uint16_t SII_COMMAND_NONE = 0x0000;
inline constexpr uint16_t SII_COMMAND_READ = 0x0100;
inline constexpr uint16_t SII_COMMAND_WRITE = 0x0201;  // command 2 with the write-enable bit
inline constexpr uint16_t SII_COMMAND_RELOAD = 0x0400;

// 1 when a status read was answered (WKC above 0) with busy clear before the deadline, else 0.
// `status` holds the last status word read (0 when the last read got no answer).
uint16_t sii_wait_idle(ecat_context& context, uint16_t adp, uint16_t& status, uint32_t timeout_us);
// The 4 or 8 bytes at `word_address`, first byte in bits 0-7; 0 on every failure.
uint64_t sii_read_block(ecat_context& context, uint16_t adp, uint32_t word_address,
                        uint32_t timeout_us);
// The same read, telling a failure apart from a read of zero bytes: true with `value` set when
// the data register was read after a confirmed read command; false with `value` 0 on every
// failure, and false with `value` set to what the data register delivered when no attempt of the
// read command got a reply (the slave may never have seen it: the bytes may be an earlier
// command's, so they must not count as read).
bool sii_read_block_checked(ecat_context& context, uint16_t adp, uint32_t word_address,
                            uint32_t timeout_us, uint64_t& value);
// 1 when the word was written and acknowledged, else 0.
int sii_write_word(ecat_context& context, uint16_t adp, uint32_t word_address, uint16_t data,
                   uint32_t timeout_us);

// Forwarding forms on the process's one link context.
uint64_t sii_read_block(uint16_t adp, uint32_t word_address, uint32_t timeout_us);
int sii_write_word(uint16_t adp, uint32_t word_address, uint16_t data, uint32_t timeout_us);
