// The SII EEPROM register protocol: busy polling, error clearing, read and write commands, retries.
#include "sii_register.h"

#include <optional>

#include "ecat_clock.h"
#include "ecat_frame.h"
#include "ecat_transaction.h"

namespace {

// Transaction timeouts and delays of the protocol, in microseconds.
constexpr int STATUS_READ_TIMEOUT_US = 2000;
constexpr int ERROR_CLEAR_TIMEOUT_US = 6000;
constexpr int ATTEMPT_TIMEOUT_US = 2000;
constexpr uint32_t POLL_INTERVAL_US = 200;
constexpr uint32_t READ_COMMAND_SETTLE_US = 200;
constexpr uint32_t WRITE_COMMAND_SETTLE_US = 400;
constexpr uint32_t NACK_DELAY_US = 1000;

constexpr uint16_t COMMAND_BLOCK_LENGTH = 6;  // Control/Status (2) + the whole 32-bit Address (4)

// Up to SII_ATTEMPTS_MAX writes of the same datagram; the result of the last one made (the
// series ends at the first result above 0).
int write_attempts(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length, const void* data) {
    int result = ECAT_NO_REPLY;
    for (int attempt = 0; attempt < SII_ATTEMPTS_MAX; ++attempt) {
        result = ecat_autoinc_write(port, adp, ado, length, data, ATTEMPT_TIMEOUT_US);
        if (result > 0)
            break;
    }
    return result;
}

int read_attempts(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length, void* data) {
    int result = ECAT_NO_REPLY;
    for (int attempt = 0; attempt < SII_ATTEMPTS_MAX; ++attempt) {
        result = ecat_autoinc_read(port, adp, ado, length, data, ATTEMPT_TIMEOUT_US);
        if (result > 0)
            break;
    }
    return result;
}

// EEPROM Control/Status with a command word and EEPROM Address in one datagram. Only the low 16
// bits of the word address are sent; the upper half of EEPROM Address is always 0.
int send_command(ecat_port& port, uint16_t adp, uint16_t command, uint32_t word_address) {
    uint8_t block[COMMAND_BLOCK_LENGTH] = {};
    ecat_put_u16(block, sizeof block, 0, command);
    ecat_put_u16(block, sizeof block, 2, static_cast<uint16_t>(word_address & 0xFFFF));
    ecat_put_u16(block, sizeof block, 4, 0);
    return write_attempts(port, adp, SII_REG_CONTROL_STATUS, sizeof block, block);
}

// Error bits left by an earlier command would be taken for this command's outcome: clear them
// (any command word, 0x0000 included, clears them in the controller).
void clear_error_bits_if_set(ecat_port& port, uint16_t adp, uint16_t status) {
    if ((status & SII_STATUS_ERROR_BITS) == 0)
        return;
    uint8_t none[2] = {};
    ecat_put_u16(none, sizeof none, 0, SII_COMMAND_NONE);
    ecat_autoinc_write(port, adp, SII_REG_CONTROL_STATUS, sizeof none, none,
                       ERROR_CLEAR_TIMEOUT_US);
}

// The repetition bound of one read or write after missing acknowledges: opened at the word's
// first command, it lets the command go again until it has been missed at least SII_NACKS_MIN
// times and SII_NACK_WINDOW_US have passed, so an EEPROM still in a long write cycle is waited
// out while a slave that never acknowledges still ends the word within the window and one cycle.
struct nack_bound {
    ecat_stamp window_end;
    int nacks = 0;

    nack_bound() { ecat_deadline_set(window_end, SII_NACK_WINDOW_US); }
    // Counts a missing acknowledge; true while the command may be sent again.
    bool count_and_allow_repeat() {
        ++nacks;
        return nacks < SII_NACKS_MIN || !ecat_deadline_passed(window_end);
    }
};

}  // namespace

uint16_t sii_wait_idle(ecat_context& context, uint16_t adp, uint16_t& status, uint32_t timeout_us) {
    ecat_stamp deadline;
    ecat_deadline_set(deadline, timeout_us);
    for (bool first_poll = true;; first_poll = false) {
        if (!first_poll)
            ecat_delay_us(POLL_INTERVAL_US);
        uint8_t word[2] = {};
        const int wkc = ecat_autoinc_read(context.link_port, adp, SII_REG_CONTROL_STATUS,
                                          sizeof word, word, STATUS_READ_TIMEOUT_US);
        status = ecat_get_u16(word, sizeof word, 0);
        // Idle only when the slave itself said so: a poll without an answer proves nothing.
        if (wkc > 0 && (status & SII_STATUS_BUSY) == 0)
            return 1;
        if (ecat_deadline_passed(deadline))
            return 0;
    }
}

bool sii_read_block_checked(ecat_context& context, uint16_t adp, uint32_t word_address,
                            uint32_t timeout_us, uint64_t& value) {
    value = 0;
    ecat_port& port = context.link_port;
    uint16_t status = 0;
    if (!sii_wait_idle(context, adp, status, timeout_us))
        return false;
    clear_error_bits_if_set(port, adp, status);

    nack_bound bound;  // opens with the first command, sent right below
    for (;;) {
        // WKC 0: the frame came back but no slave took the command.
        const int command_result = send_command(port, adp, SII_COMMAND_READ, word_address);
        if (command_result == 0)
            return false;
        // No reply to any attempt: the cycle goes on as if the command was sent, but an idle
        // interface without NACK is also what a slave shows that never saw it, and EEPROM Data
        // then still holds an earlier command's bytes. Those are delivered, never vouched for.
        const bool command_confirmed = command_result > 0;
        ecat_delay_us(READ_COMMAND_SETTLE_US);
        // A cycle that fails without a NACK ends the read, whatever NACKs came before: the NACK
        // count alone would not bound the repetitions.
        if (!sii_wait_idle(context, adp, status, timeout_us))
            return false;
        if (status & SII_STATUS_NACK) {
            ecat_delay_us(NACK_DELAY_US);
            if (bound.count_and_allow_repeat())
                continue;
            return false;
        }
        // EEPROM Data delivers 8 bytes per read command when the read-size bit is set, else 4.
        uint8_t data[8] = {};
        const uint16_t length = (status & SII_STATUS_READ_SIZE_8) ? 8 : 4;
        if (read_attempts(port, adp, SII_REG_DATA, length, data) <= 0)
            return false;
        for (int i = length - 1; i >= 0; --i)
            value = (value << 8) | data[i];
        return command_confirmed;
    }
}

uint64_t sii_read_block(ecat_context& context, uint16_t adp, uint32_t word_address,
                        uint32_t timeout_us) {
    uint64_t value = 0;
    sii_read_block_checked(context, adp, word_address, timeout_us, value);
    return value;
}

int sii_write_word(ecat_context& context, uint16_t adp, uint32_t word_address, uint16_t data,
                   uint32_t timeout_us) {
    ecat_port& port = context.link_port;
    uint16_t status = 0;
    if (!sii_wait_idle(context, adp, status, timeout_us))
        return 0;
    clear_error_bits_if_set(port, adp, status);

    uint8_t word[2] = {};
    ecat_put_u16(word, sizeof word, 0, data);
    for (std::optional<nack_bound> bound;;) {
        // The data word goes before every command: a repeated command writes what EEPROM Data
        // holds, and nothing guarantees it still holds this word. A failed data write is not
        // judged here; the acknowledge after the command is.
        write_attempts(port, adp, SII_REG_DATA, sizeof word, word);
        if (!bound)
            bound.emplace();  // the window opens with the word's first command
        if (send_command(port, adp, SII_COMMAND_WRITE, word_address) == 0)
            return 0;
        ecat_delay_us(WRITE_COMMAND_SETTLE_US);
        if (!sii_wait_idle(context, adp, status, timeout_us))
            return 0;
        // Only the acknowledge bit decides; an EEPROM still in its write cycle (of an earlier
        // word) answers with it.
        if ((status & SII_STATUS_NACK) == 0)
            return 1;
        ecat_delay_us(NACK_DELAY_US);
        if (!bound->count_and_allow_repeat())
            return 0;
    }
}

uint64_t sii_read_block(uint16_t adp, uint32_t word_address, uint32_t timeout_us) {
    return sii_read_block(ecat_link_context, adp, word_address, timeout_us);
}

int sii_write_word(uint16_t adp, uint32_t word_address, uint16_t data, uint32_t timeout_us) {
    return sii_write_word(ecat_link_context, adp, word_address, data, timeout_us);
}
