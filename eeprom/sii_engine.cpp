// The transfer engine's cycle: every session that is due packs its datagrams into shared frames,
// one exchange carries them, each reply moves its session on; between cycles the engine sleeps
// to the next due time on an absolute deadline.
#include "sii_engine.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "ecat_wake.h"
#include "sii_register.h"
#include "sii_session.h"

namespace {

// Timer slack of the engine's thread: Linux's default 50 µs would delay every short sleep by up
// to that much, more than a frame's round trip.
constexpr unsigned long ENGINE_TIMER_SLACK_NS = 1000;
// Sessions due this little after the earliest join its cycle: their datagrams cost almost
// nothing in a frame that goes anyway, and polling a little early only teaches the session.
constexpr int64_t COALESCE_US = 20;
// Time a step of the engine's loop may take beyond its plan (sending a cycle's frames, handling
// its replies, a late wake-up) before the rest counts as a stall of the master.
constexpr int64_t STALL_SLACK_US = 2000;

// A reload failed: no acknowledge, EEPROM not loaded (0x1000), checksum error (0x0800).
constexpr uint16_t STATUS_FAILED = SII_STATUS_NACK | 0x1000 | 0x0800;

// Checks a transfer and sizes its results; false (outcome refused) when it is unsound.
bool prepare(sii_transfer& t) {
    t.outcome = sii_transfer_outcome::pending;
    t.refusal.clear();
    t.data.clear();
    t.word_outcomes.clear();
    t.words_done = 0;
    t.commands = 0;
    t.nacks = 0;
    t.elapsed_us = 0;
    auto refuse = [&t](std::string why) {
        t.outcome = sii_transfer_outcome::refused;
        t.refusal = std::move(why);
        return false;
    };
    if (t.position < 1 || t.position > 65535)
        return refuse("no slave at that position");
    if (t.what == sii_transfer::kind::read) {
        if (uint64_t{t.byte_offset} + t.byte_count > SII_ENGINE_MAX_BYTES) {
            return refuse("the range passes 32 KiB, the largest EEPROM handled");
        }
        t.data.assign(t.byte_count, 0);
        const uint32_t words =
            t.byte_count == 0 ? 0 : (t.byte_offset + t.byte_count - 1) / 2 - t.byte_offset / 2 + 1;
        t.word_outcomes.assign(words, sii_word_outcome::not_done);
    } else {
        std::unordered_set<uint32_t> seen;
        for (const sii_word_write& w : t.words) {
            if (w.word_address >= SII_ENGINE_MAX_BYTES / 2) {
                return refuse("word " + std::to_string(w.word_address) +
                              " lies past 32 KiB, the largest EEPROM handled");
            }
            if (!seen.insert(w.word_address).second) {
                return refuse("word " + std::to_string(w.word_address) +
                              " is named twice in the list");
            }
        }
        t.word_outcomes.assign(t.words.size(), sii_word_outcome::not_done);
    }
    if (t.word_outcomes.empty())
        t.outcome = sii_transfer_outcome::done;  // nothing to do
    return true;
}

}  // namespace

void sii_engine_run(ecat_link& link, std::span<sii_transfer> transfers,
                    const sii_engine_options& options) {
    ecat_set_timer_slack_ns(ENGINE_TIMER_SLACK_NS);
    ecat_time_source& time = link.time();
    ecat_exchange& exchange = link.exchange();
    const int64_t start_us = time.now_us();

    std::unordered_set<int> positions;
    for (sii_transfer& t : transfers) {
        if (!prepare(t))
            continue;
        if (!positions.insert(t.position).second) {
            t.outcome = sii_transfer_outcome::refused;
            t.refusal = "another transfer of this run is for the same slave";
        }
    }
    std::vector<sii_session> sessions;
    sessions.reserve(transfers.size());
    for (size_t i = 0; i < transfers.size(); ++i) {
        sessions.emplace_back(transfers[i], i, options, start_us);
    }
    std::vector<size_t> emitted;
    emitted.reserve(sessions.size());
    size_t first = 0;  // round robin, should one cycle not hold every session's datagrams

    // The master's own stalls (a busy machine, a stopped process, a thread that lost its time
    // slice): time beyond what a step of this loop takes, or beyond a wait's end. The sessions
    // judge their bounds on the slaves' time, the source's less these stalls, so that time in
    // which the master could not send counts for nothing.
    int64_t stalled_us = 0;
    int64_t mark_us = start_us;  // the last reading of the loop
    auto stall_past = [&stalled_us](int64_t took_us, int64_t allowed_us) {
        stalled_us += std::max<int64_t>(0, took_us - allowed_us - STALL_SLACK_US);
    };

    while (true) {
        const int64_t real_now_us = time.now_us();
        stall_past(real_now_us - mark_us, 0);
        mark_us = real_now_us;
        const int64_t now_us = real_now_us - stalled_us;
        int64_t next_due_us = std::numeric_limits<int64_t>::max();
        size_t active = 0;
        emitted.clear();
        for (size_t k = 0; k < sessions.size(); ++k) {
            const size_t i = (first + k) % sessions.size();
            sii_session& s = sessions[i];
            if (!s.active())
                continue;
            ++active;
            if (s.due_us() <= now_us + COALESCE_US) {
                s.emit(exchange);
                emitted.push_back(i);
            } else {
                next_due_us = std::min(next_due_us, s.due_us());
            }
        }
        if (active == 0)
            break;
        if (emitted.empty()) {
            // Sleep to shortly before the next session is due and spin the rest: a sleep's own
            // wake-up comes tens of microseconds late, on every command.
            const int64_t wake_us = next_due_us + stalled_us;
            ecat_wait_until_us(time, wake_us);
            const int64_t woke_us = time.now_us();
            stall_past(woke_us - std::max(wake_us, real_now_us), 0);
            mark_us = woke_us;
            continue;
        }
        first = sessions.empty() ? 0 : (first + 1) % sessions.size();
        const int64_t sent_stalled_us = stalled_us;
        exchange.transact(options.reply_timeout_us);
        const int64_t after_us = time.now_us();
        // A cycle takes its frames' sending and at most the reply timeout.
        stall_past(after_us - real_now_us, options.reply_timeout_us);
        mark_us = after_us;
        for (size_t i : emitted)
            sessions[i].take(exchange, after_us - stalled_us, sent_stalled_us);
    }
}

sii_transfer sii_read_transfer(int position, uint32_t byte_offset, uint32_t byte_count) {
    sii_transfer t;
    t.position = position;
    t.what = sii_transfer::kind::read;
    t.byte_offset = byte_offset;
    t.byte_count = byte_count;
    return t;
}

sii_transfer sii_write_transfer(int position, std::vector<sii_word_write> words) {
    sii_transfer t;
    t.position = position;
    t.what = sii_transfer::kind::write;
    t.words = std::move(words);
    return t;
}

namespace {
// Polls EEPROM Control/Status until busy clears or the bound passes; false on either bound.
bool wait_not_busy(ecat_link& link, int position, uint32_t busy_timeout_us, uint16_t& status) {
    ecat_time_source& time = link.time();
    const int64_t start_us = time.now_us();
    while (true) {
        uint8_t bytes[2] = {};
        if (!link.read_registers(position, SII_REG_CONTROL_STATUS, bytes, 2))
            return false;
        status = ecat_get_u16(bytes, sizeof bytes, 0);
        if (!(status & SII_STATUS_BUSY))
            return true;
        const int64_t waited_us = time.now_us() - start_us;
        if (waited_us > static_cast<int64_t>(busy_timeout_us))
            return false;
        time.sleep_until_us(time.now_us() + std::max<int64_t>(waited_us / 16, 50));
    }
}
}  // namespace

bool sii_engine_reload(ecat_link& link, int position, uint32_t busy_timeout_us) {
    uint16_t status = 0;
    if (!wait_not_busy(link, position, busy_timeout_us, status))
        return false;
    uint8_t block[6] = {};
    ecat_put_u16(block, sizeof block, 0, SII_COMMAND_RELOAD);
    if (!link.write_registers(position, SII_REG_CONTROL_STATUS, block, sizeof block))
        return false;
    if (!wait_not_busy(link, position, busy_timeout_us, status))
        return false;
    return (status & STATUS_FAILED) == 0;
}

const char* sii_transfer_outcome_text(sii_transfer_outcome outcome) {
    switch (outcome) {
        case sii_transfer_outcome::pending:
            return "pending";
        case sii_transfer_outcome::done:
            return "done";
        case sii_transfer_outcome::words_failed:
            return "words not acknowledged";
        case sii_transfer_outcome::busy_timeout:
            return "EEPROM busy past its bound";
        case sii_transfer_outcome::slave_silent:
            return "slave silent";
        case sii_transfer_outcome::cancelled:
            return "cancelled";
        case sii_transfer_outcome::refused:
            return "refused";
    }
    return "?";
}
