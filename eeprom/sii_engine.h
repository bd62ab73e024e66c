// The transfer engine: EEPROM reads and writes on any number of slaves at once, each slave's
// transfer a session driven in shared frames, near the EEPROM's own timing, with named bounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ecat_link.h"

// The engine's bounds, all in microseconds. Each is judged by what the slave did when it was
// asked, by the send times of the frames: a stall of the master (a busy machine, a stopped
// process) between a send and its reply, or between two sends, counts for nothing.
struct sii_engine_bounds {
    // Per word: how long a command the EEPROM does not acknowledge (it is still in its write
    // cycle) is repeated, from the word's first command on; the word fails when a command sent
    // after that still is not acknowledged. 4× the 24-series' 5 ms maximum.
    uint32_t write_cycle_timeout_us = 20000;
    // Per command: how long the EEPROM interface may stay busy (EEPROM emulation by a slave's own
    // processor can take hundreds of milliseconds); it fails when a poll sent after that still
    // shows it busy.
    uint32_t busy_timeout_us = 1000000;
    // Per slave: how long its requests may go unanswered (at least SILENCE_REQUESTS_MIN in a row,
    // sent over this time) before its session ends with a device fault.
    uint32_t silence_timeout_us = 500000;
};

// What happened to one word of a transfer.
enum class sii_word_outcome : uint8_t {
    not_done,          // not reached (a refused transfer)
    done,              // written and acknowledged (write) or read (read)
    not_acknowledged,  // the EEPROM did not acknowledge the command within the write-cycle bound
    busy_timeout,      // the EEPROM interface stayed busy past the busy bound
    slave_silent,      // the slave stopped answering (silence bound)
    cancelled,         // the cancel flag was set before this word
};

// How a whole transfer ended.
enum class sii_transfer_outcome : uint8_t {
    pending,       // not run yet
    done,          // every word done
    words_failed,  // the transfer ran to its end, but some words were not acknowledged
    busy_timeout,  // ended: the EEPROM interface stayed busy past the busy bound
    slave_silent,  // ended: the slave stopped answering
    cancelled,     // ended: the cancel flag was set
    refused,       // nothing sent: the request is unsound (`refusal` says why)
};

// One word to write: its EEPROM word address (byte offset / 2) and value.
struct sii_word_write {
    uint32_t word_address = 0;
    uint16_t value = 0;
};

// Transfers go up to the largest EEPROM the system handles.
inline constexpr uint32_t SII_ENGINE_MAX_BYTES = 32768;
// EEPROM capacity when EEPROM Control/Status bit 7 (two address bytes) is clear: up to 16 Kbit.
inline constexpr uint32_t SII_ENGINE_SMALL_EEPROM_BYTES = 2048;

// One slave's transfer: the request (set by the caller) and its results (set by the engine).
struct sii_transfer {
    enum class kind : uint8_t { read, write };

    // --- Request ---
    int position = 1;  // slave ring position, 1 = first
    kind what = kind::read;
    // Read: the byte range [byte_offset, byte_offset + byte_count). Reads go in the slave's
    // steps of 4 or 8 bytes (EEPROM Control/Status bit 6), whole words from byte_offset / 2.
    uint32_t byte_offset = 0;
    uint32_t byte_count = 0;
    // Write: the words, written in this order. A list naming a word twice is refused.
    std::vector<sii_word_write> words;

    // --- Results ---
    sii_transfer_outcome outcome = sii_transfer_outcome::pending;
    std::string refusal;  // why a refused transfer was refused
    // Read: byte_count bytes; a byte is valid only where its word's outcome is done.
    std::vector<uint8_t> data;
    // One per word: write, in the order of `words`; read, for the words of the range in order
    // (word byte_offset / 2 first).
    std::vector<sii_word_outcome> word_outcomes;
    uint32_t words_done = 0;    // words with outcome done
    bool read_size_8 = false;   // EEPROM Control/Status bit 6 as read at the start
    bool large_eeprom = false;  // bit 7: two address bytes (more than 16 Kbit)
    // Counts for reports and tests.
    uint32_t commands = 0;   // EEPROM commands issued (acknowledged or not)
    uint32_t nacks = 0;      // commands the EEPROM did not acknowledge
    int64_t elapsed_us = 0;  // from the engine's start to this transfer's end, stalls of the
                             // master left out
};

// Called with a transfer's index in the span, the bytes it has handled (words finished, whatever
// their outcome, two bytes each; for reads as many of the range's bytes) and its total bytes.
using sii_progress_callback =
    std::function<void(size_t transfer, uint32_t bytes_done, uint32_t bytes_total)>;

struct sii_engine_options {
    sii_engine_bounds bounds;
    sii_progress_callback progress;  // may be empty
    // Checked between words: once it reads true, no further word is begun, and every transfer
    // ends cancelled (words already done stay done). nullptr: never cancelled.
    const std::atomic<bool>* cancel = nullptr;
    // How long one cycle waits for the replies to its frames.
    uint32_t reply_timeout_us = ECAT_EXCHANGE_REPLY_TIMEOUT_US;
};

// Runs every transfer to its end, all slaves in the same frames, on the link's exchange and time
// source. Transfers for the same position at once are refused (each slave has one EEPROM
// interface). Returns when every transfer has ended; results are in the transfers.
void sii_engine_run(ecat_link& link, std::span<sii_transfer> transfers,
                    const sii_engine_options& options = {});

// Convenience for one slave: a read transfer of `byte_count` bytes from `byte_offset`.
sii_transfer sii_read_transfer(int position, uint32_t byte_offset, uint32_t byte_count);
// Convenience for one slave: a write transfer of `words`.
sii_transfer sii_write_transfer(int position, std::vector<sii_word_write> words);

// Sends the EEPROM reload command (4) to the slave at `position` and waits until the EEPROM
// interface is no longer busy, so that registers loaded from the SII (for instance the station
// alias 0x0012, where the slave takes it) hold the EEPROM's values. true when the command was
// taken and the interface came idle without an error bit within `busy_timeout_us`.
bool sii_engine_reload(ecat_link& link, int position, uint32_t busy_timeout_us = 1000000);

// A short English text for a transfer's outcome, for reports.
const char* sii_transfer_outcome_text(sii_transfer_outcome outcome);
