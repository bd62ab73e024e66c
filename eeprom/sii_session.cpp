// One slave's EEPROM transfer for the transfer engine, after the ESC's EEPROM register interface:
// data and command in one frame, polls of Control/Status with the address and data registers,
// immediate repetition of an unacknowledged command, and learned busy and write-cycle times.
#include "sii_session.h"

#include <algorithm>
#include <cstring>

#include "ecat_link.h"
#include "sii_register.h"

namespace {

// EEPROM Configuration: force EtherCAT access (taking the EEPROM from the PDI), then withdraw the
// offer to the PDI, as the programming job does before its transfers.
constexpr uint8_t CONFIGURATION_FORCE_ECAT = 0x02;
constexpr uint8_t CONFIGURATION_NONE = 0x00;

// A poll reads Control/Status (2 bytes), Address (4) and the data register: 2 bytes after a
// write (the word the command took), 4 or 8 after a read.
constexpr uint16_t POLL_HEAD = 6;
constexpr uint16_t COMMAND_BLOCK = 6;  // Control/Status and the 32-bit Address in one datagram

// An EEPROM's own transfer of a command takes well under this; a longer busy time is the
// interface's (EEPROM emulation, a stuck controller) and is not charged to the word's
// write-cycle bound.
constexpr int64_t BUSY_COUNTED_US = 1000;

// Observations against what was learned, in a row, before the learned time is given up.
constexpr int ANOMALIES_TO_RELEARN = 3;

// Room on top of the reply timeout in a cycle without answers: sending its frames, waking late.
constexpr int64_t SILENCE_GAP_SLACK_US = 1000;

// Gaps below this are not worth halving: a frame's round trip is about as long.
constexpr int64_t LEARN_RESOLUTION_US = 16;
// Without a learned time, polls follow one another at frame rate at first and then at 1/16 of
// the time waited so far, so that a long busy time costs few frames and little overshoot.
constexpr int64_t UNKNOWN_POLL_DIVISOR = 16;

}  // namespace

int64_t sii_learned_time::target_us() const {
    if (!known())
        return -1;
    if (high_us - low_us > LEARN_RESOLUTION_US)
        return low_us + (high_us - low_us) / 2;
    return high_us;
}

void sii_learned_time::not_ready(int64_t offset_us) {
    if (known() && offset_us >= high_us) {
        // Not ready where it was ready before: a passing fault (a burst of missing acknowledges,
        // a stuck interface) unless it keeps happening; then the time has grown: learn anew.
        if (++anomalies < ANOMALIES_TO_RELEARN)
            return;
        high_us = -1;
    }
    anomalies = 0;
    low_us = std::max(low_us, offset_us);
}

void sii_learned_time::ready(int64_t offset_us) {
    anomalies = 0;
    // The lower bound only ever grows from what is seen, and one slow command (or a burst of
    // missing acknowledges) can set it far too high: now and then it is halved, so that the
    // halving search finds a shorter time again.
    if (++readies % age_every == 0)
        low_us -= low_us >> age_shift;
    if (!known() || offset_us < high_us)
        high_us = offset_us;
    if (offset_us <= low_us)
        low_us = 0;  // the lower bound was wrong: learn it anew
}

sii_session::sii_session(sii_transfer& transfer, size_t index, const sii_engine_options& options,
                         int64_t start_us)
    : transfer_(transfer),
      index_(index),
      options_(options),
      start_us_(start_us),
      due_us_(start_us) {
    if (transfer_.outcome != sii_transfer_outcome::pending)
        state_ = state::finished;
}

uint32_t sii_session::item_count() const {
    if (writing())
        return static_cast<uint32_t>(transfer_.words.size());
    const uint32_t words = static_cast<uint32_t>(transfer_.word_outcomes.size());
    return (words + step_words_ - 1) / step_words_;
}

uint32_t sii_session::item_word(uint32_t item) const {
    if (writing())
        return transfer_.words[item].word_address;
    return transfer_.byte_offset / 2 + item * step_words_;
}

// Reads only, behind a poll of the same slave in the same frame. The ESC works through a frame's
// datagrams in order, and per the ESC register description writes to its EEPROM interface
// registers (Control/Status, Address and Data, 0x0502-0x050F) are ignored while the interface is
// busy (bit 15), setting no error bit. So a poll that shows the interface idle proves that the
// command behind it was taken, and one that shows it busy that it was not (it goes again).
// Writes are not pipelined: their data word would have to go ahead of the command while the
// previous word may still be in flight, and a data register that did take a write while busy
// would change the word being stored without any sign; the description states the protection
// for the interface as a whole, not for the data register by itself. A write's poll is hidden in
// the EEPROM's write cycle anyway, where the next command could not start.
bool sii_session::pipeline_next_read() const {
    return !writing() && busy_read_.known() && !item_repeated_ && item_ + 1 < item_count() &&
           (options_.cancel == nullptr || !options_.cancel->load());
}

void sii_session::emit(ecat_exchange& exchange) {
    id_config_ = id_status_ = id_data_ = id_command_ = id_next_command_ = -1;
    const uint16_t adp = ecat_position_adp(transfer_.position);
    switch (state_) {
        case state::start: {
            const uint8_t force[1] = {CONFIGURATION_FORCE_ECAT};
            const uint8_t none[1] = {CONFIGURATION_NONE};
            exchange.keep_together(4, 3);
            exchange.add(ECAT_CMD_APWR, adp, SII_REG_CONFIGURATION, 1, force);
            id_config_ = exchange.add(ECAT_CMD_APWR, adp, SII_REG_CONFIGURATION, 1, none);
            id_status_ = exchange.add(ECAT_CMD_APRD, adp, SII_REG_CONTROL_STATUS, 2);
            break;
        }
        case state::idle_wait:
            id_status_ = exchange.add(ECAT_CMD_APRD, adp, SII_REG_CONTROL_STATUS, 2);
            break;
        case state::command: {
            const uint32_t word = item_word(item_);
            uint8_t block[COMMAND_BLOCK];
            ecat_put_u16(block, sizeof block, 0, writing() ? SII_COMMAND_WRITE : SII_COMMAND_READ);
            ecat_put_u32(block, sizeof block, 2, word);
            if (writing()) {
                // The data word and its command in one frame, data first: the ESC starts the
                // command with what the data register holds then.
                uint8_t data[2];
                ecat_put_u16(data, sizeof data, 0, transfer_.words[item_].value);
                exchange.keep_together(2 + COMMAND_BLOCK, 2);
                id_data_ = exchange.add(ECAT_CMD_APWR, adp, SII_REG_DATA, 2, data);
            }
            id_command_ =
                exchange.add(ECAT_CMD_APWR, adp, SII_REG_CONTROL_STATUS, COMMAND_BLOCK, block);
            break;
        }
        case state::poll: {
            const uint16_t data_bytes = writing() ? 2 : static_cast<uint16_t>(2 * step_words_);
            const bool pipelined = pipeline_next_read();
            if (pipelined)
                exchange.keep_together(POLL_HEAD + data_bytes + COMMAND_BLOCK, 2);
            id_status_ = exchange.add(ECAT_CMD_APRD, adp, SII_REG_CONTROL_STATUS,
                                      static_cast<uint16_t>(POLL_HEAD + data_bytes));
            if (pipelined) {
                uint8_t block[COMMAND_BLOCK];
                ecat_put_u16(block, sizeof block, 0, SII_COMMAND_READ);
                ecat_put_u32(block, sizeof block, 2, item_word(item_ + 1));
                id_next_command_ = exchange.add(ECAT_CMD_APWR, adp, SII_REG_CONTROL_STATUS,
                                                COMMAND_BLOCK, block);
            }
            break;
        }
        case state::finished:
            break;
    }
}

int64_t sii_session::sent_at(const ecat_exchange& exchange, int id) const {
    return exchange.sent_us(id) - sent_stalled_us_;
}

void sii_session::take(const ecat_exchange& exchange, int64_t now_us, int64_t sent_stalled_us) {
    if (state_ == state::finished)
        return;
    sent_stalled_us_ = sent_stalled_us;
    // A frame of this item that did not come back may have been executed all the same: what the
    // item observes from then on is no measure of the EEPROM's times.
    for (int id : {id_config_, id_status_, id_data_, id_command_, id_next_command_}) {
        if (id >= 0 && !exchange.replied(id))
            item_clean_ = false;
    }
    const bool status_ok = id_status_ >= 0 && exchange.wkc(id_status_) == 1;
    // When the request went: its frame's send time (the datagrams of a step share a frame).
    int64_t sent_us = now_us;
    for (int id : {id_config_, id_status_, id_data_, id_command_}) {
        if (id >= 0) {
            sent_us = sent_at(exchange, id);
            break;
        }
    }
    bool answered = false;
    switch (state_) {
        case state::start:
            answered = status_ok && exchange.wkc(id_config_) == 1;
            if (answered)
                take_start(exchange.data(id_status_), sent_at(exchange, id_status_), now_us);
            break;
        case state::idle_wait:
            answered = status_ok;
            if (answered)
                take_start(exchange.data(id_status_), sent_at(exchange, id_status_), now_us);
            break;
        case state::command: {
            const bool data_ok = id_data_ < 0 || exchange.wkc(id_data_) == 1;
            answered = id_command_ >= 0 && exchange.wkc(id_command_) == 1 && data_ok;
            if (id_command_ >= 0)
                take_command_sent(sent_at(exchange, id_command_), exchange.replied(id_command_));
            if (answered) {
                // The command reached the slave: poll for its end. A command whose frame did not
                // come back is sent again (a copy the ESC ignores while busy, or that repeats the
                // same word, does no harm).
                command_sent_us_ = sent_at(exchange, id_command_);
                command_busy_us_ = 0;
                if (item_start_us_ < 0)
                    item_start_us_ = item_bound_from_us_ = command_sent_us_;
                ++transfer_.commands;
                state_ = state::poll;
                schedule_poll(now_us);
            }
            break;
        }
        case state::poll:
            answered = status_ok;
            if (answered) {
                const uint32_t item = item_;
                take_poll(exchange.data(id_status_), sent_at(exchange, id_status_), now_us);
                // The poll finished its read and showed the interface idle: the read behind it
                // was taken.
                if (id_next_command_ >= 0 && item_ == item + 1 && state_ == state::command)
                    take_pipelined(exchange, now_us);
            }
            break;
        case state::finished:
            break;
    }
    count_answer(answered, sent_us, now_us);
}

// A command whose frame did not come back may have been executed all the same, when the master
// could not tell (a stall between taking the send time and the frame leaving): it may have
// started the word's own write cycle, and the missing acknowledges that follow are no sign of a
// slow EEPROM. The word's bound then counts from the next command, at most one bound later, so
// that every word still ends within twice its bound.
void sii_session::take_command_sent(int64_t sent_us, bool replied) {
    if (command_unseen_)
        restart_bound(sent_us);
    command_unseen_ = !replied;
}

void sii_session::restart_bound(int64_t from_us) {
    if (item_start_us_ < 0)
        return;
    item_bound_from_us_ = std::max(
        item_bound_from_us_,
        std::min<int64_t>(from_us, item_start_us_ + options_.bounds.write_cycle_timeout_us));
}

// The cycle's length when nothing answers (the reply timeout, with room for sending the frames
// and a late wake-up): a longer gap between two requests is the master's own stall.
int64_t sii_session::silence_gap_max_us() const {
    return 2 * int64_t{options_.reply_timeout_us} + SILENCE_GAP_SLACK_US;
}

void sii_session::count_answer(bool answered, int64_t sent_us, int64_t now_us) {
    if (answered) {
        unanswered_ = 0;
        silent_us_ = 0;
    } else {
        // An unanswered request is sent again on the next cycle: the gap from the one before is
        // time the slave had to answer, unless the master stalled in between.
        if (unanswered_ > 0)
            silent_us_ += std::clamp<int64_t>(sent_us - last_request_us_, 0, silence_gap_max_us());
        ++unanswered_;
    }
    last_request_us_ = sent_us;
    if (state_ == state::finished || unanswered_ < SILENCE_REQUESTS_MIN)
        return;
    // The last request's own wait for its reply counts too, as far as a cycle goes.
    const int64_t waited_us = std::clamp<int64_t>(now_us - sent_us, 0, silence_gap_max_us());
    if (silent_us_ + waited_us > static_cast<int64_t>(options_.bounds.silence_timeout_us))
        end(sii_transfer_outcome::slave_silent, sii_word_outcome::slave_silent, now_us);
}

void sii_session::take_pipelined(const ecat_exchange& exchange, int64_t now_us) {
    if (exchange.wkc(id_next_command_) != 1)
        return;  // not executed: it goes as an ordinary command
    command_sent_us_ = sent_at(exchange, id_next_command_);
    command_busy_us_ = 0;
    item_start_us_ = item_bound_from_us_ = command_sent_us_;
    ++transfer_.commands;
    state_ = state::poll;
    schedule_poll(now_us);
}

void sii_session::take_start(const uint8_t* status_bytes, int64_t sent_us, int64_t now_us) {
    const uint16_t status = ecat_get_u16(status_bytes, 2, 0);
    if (state_ == state::start) {
        idle_wait_start_us_ = sent_us;
        transfer_.read_size_8 = (status & SII_STATUS_READ_SIZE_8) != 0;
        transfer_.large_eeprom = (status & SII_STATUS_TWO_ADDRESS_BYTES) != 0;
        step_words_ = transfer_.read_size_8 ? 4 : 2;
        const uint64_t end = writing() ? 0 : uint64_t{transfer_.byte_offset} + transfer_.byte_count;
        uint64_t write_end = 0;
        for (const sii_word_write& w : transfer_.words) {
            write_end = std::max<uint64_t>(write_end, 2 * uint64_t{w.word_address} + 2);
        }
        if (!transfer_.large_eeprom && std::max(end, write_end) > SII_ENGINE_SMALL_EEPROM_BYTES) {
            transfer_.refusal =
                "the range passes the end of the slave's EEPROM (16 Kbit or less: EEPROM "
                "Control/Status bit 7 is clear)";
            end_refused(now_us);
            return;
        }
    }
    if (status & SII_STATUS_BUSY) {
        if (sent_us - idle_wait_start_us_ > static_cast<int64_t>(options_.bounds.busy_timeout_us)) {
            end(sii_transfer_outcome::busy_timeout, sii_word_outcome::busy_timeout, now_us);
            return;
        }
        state_ = state::idle_wait;
        due_us_ = now_us + (now_us - idle_wait_start_us_) / UNKNOWN_POLL_DIVISOR;
        return;
    }
    item_ = 0;
    begin_item(now_us);
}

void sii_session::begin_item(int64_t now_us) {
    if (item_ >= item_count()) {
        const bool all_done = transfer_.words_done == transfer_.word_outcomes.size();
        end(all_done ? sii_transfer_outcome::done : sii_transfer_outcome::words_failed,
            sii_word_outcome::not_done, now_us);
        return;
    }
    if (options_.cancel != nullptr && options_.cancel->load()) {
        end(sii_transfer_outcome::cancelled, sii_word_outcome::cancelled, now_us);
        return;
    }
    item_start_us_ = -1;
    item_bound_from_us_ = -1;
    item_busy_us_ = 0;
    command_unseen_ = false;
    item_clean_ = true;
    item_repeated_ = false;
    state_ = state::command;
    schedule_command(now_us);
}

void sii_session::schedule_command(int64_t now_us) {
    due_us_ = now_us;
    // A write within the EEPROM's write cycle is not acknowledged: wait for the learned cycle
    // from the last acknowledged write command instead of repeating into it.
    if (writing() && last_ack_us_ >= 0) {
        // Never later than the word's bound: a longer write cycle fails the word anyway.
        const int64_t target =
            std::min<int64_t>(write_cycle_.target_us(), options_.bounds.write_cycle_timeout_us);
        if (target >= 0)
            due_us_ = std::max(now_us, last_ack_us_ + target);
    }
}

void sii_session::schedule_poll(int64_t now_us) {
    const int64_t target = busy_time().target_us();
    if (target >= 0 && command_sent_us_ + target > now_us) {
        due_us_ = command_sent_us_ + target;
    } else {
        due_us_ = now_us + (now_us - command_sent_us_) / UNKNOWN_POLL_DIVISOR;
    }
}

void sii_session::take_poll(const uint8_t* reply, int64_t sent_us, int64_t now_us) {
    const uint16_t status = ecat_get_u16(reply, POLL_HEAD, 0);
    const uint32_t address = ecat_get_u32(reply, POLL_HEAD, 2);
    const int64_t offset = sent_us - command_sent_us_;
    if (status & SII_STATUS_BUSY) {
        command_busy_us_ = std::max(command_busy_us_, offset);
        if (item_clean_) {
            sii_learned_time& busy = busy_time();
            const bool past_learned = busy.known() && offset >= busy.high_us;
            busy.not_ready(offset);
            // Busy where it was idle before: one slow command says nothing of the next, and the
            // rest of this item (its later polls, its end) is no measure of the usual time.
            if (past_learned)
                item_clean_ = false;
        }
        if (offset > static_cast<int64_t>(options_.bounds.busy_timeout_us)) {
            end(sii_transfer_outcome::busy_timeout, sii_word_outcome::busy_timeout, now_us);
            return;
        }
        schedule_poll(now_us);
        return;
    }
    const uint32_t word = item_word(item_);
    const bool taken = address == word;
    const bool data_right =
        !writing() || ecat_get_u16(reply + POLL_HEAD, 2, 0) == transfer_.words[item_].value;
    const bool nack = (status & (SII_STATUS_NACK | SII_STATUS_ENABLE_ERROR)) != 0;
    if (taken && !nack && data_right) {
        if (item_clean_)
            busy_time().ready(offset);
        if (writing()) {
            if (last_ack_us_ >= 0 && last_ack_clean_ && item_clean_) {
                write_cycle_.ready(command_sent_us_ - last_ack_us_);
            }
            last_ack_us_ = command_sent_us_;
            last_ack_clean_ = item_clean_;
        }
        finish_item(sii_word_outcome::done, reply + POLL_HEAD);
        ++item_;
        begin_item(now_us);
        return;
    }
    // Not acknowledged (the EEPROM is still in its write cycle), or the command was not the one
    // the interface took: repeat it at once, or at the learned end of the write cycle.
    if (!taken) {
        // The interface was at another command (a read pipelined in a frame whose reply was lost,
        // a copy of an earlier command): this one is no sign of a slow EEPROM either.
        restart_bound(command_sent_us_);
    }
    if (taken && nack) {
        ++transfer_.nacks;
        if (writing() && last_ack_us_ >= 0 && last_ack_clean_ && item_clean_) {
            write_cycle_.not_ready(command_sent_us_ - last_ack_us_);
        }
    }
    // The word is not acknowledged within its bound only when a command sent after the bound had
    // run out still was not: when its reply was handled (after a stall of the master, perhaps)
    // says nothing of the EEPROM. The bound counts the time the word went unacknowledged, not
    // long busy times of the interface before this command (they have a bound of their own).
    if (command_sent_us_ - item_bound_from_us_ - item_busy_us_ >
        static_cast<int64_t>(options_.bounds.write_cycle_timeout_us)) {
        finish_item(sii_word_outcome::not_acknowledged, nullptr);
        ++item_;
        begin_item(now_us);
        return;
    }
    // The interface was busy at least until the last poll that showed it so (a later poll's
    // offset may hold a stall of the master). At most one busy bound's worth, so that every word
    // ends within the two bounds together.
    item_busy_us_ = std::min<int64_t>(
        item_busy_us_ + std::max<int64_t>(0, command_busy_us_ - BUSY_COUNTED_US),
        options_.bounds.busy_timeout_us);
    item_repeated_ = true;
    state_ = state::command;
    schedule_command(now_us);
}

void sii_session::finish_item(sii_word_outcome outcome, const uint8_t* data) {
    if (writing()) {
        transfer_.word_outcomes[item_] = outcome;
        if (outcome == sii_word_outcome::done)
            ++transfer_.words_done;
    } else {
        const uint32_t first_word = transfer_.byte_offset / 2;
        const uint32_t words = static_cast<uint32_t>(transfer_.word_outcomes.size());
        for (uint32_t k = 0; k < step_words_; ++k) {
            const uint32_t w = item_ * step_words_ + k;  // index into the range's words
            if (w >= words)
                break;
            transfer_.word_outcomes[w] = outcome;
            if (outcome == sii_word_outcome::done)
                ++transfer_.words_done;
            if (data == nullptr)
                continue;
            for (uint32_t b = 0; b < 2; ++b) {
                const int64_t byte = 2 * int64_t{first_word + w} + b - transfer_.byte_offset;
                if (byte >= 0 && byte < static_cast<int64_t>(transfer_.byte_count)) {
                    transfer_.data[static_cast<size_t>(byte)] = data[2 * k + b];
                }
            }
        }
    }
    report_progress();
}

void sii_session::report_progress() {
    if (!options_.progress)
        return;
    uint32_t total = 0;
    uint32_t done = 0;
    if (writing()) {
        total = static_cast<uint32_t>(2 * transfer_.words.size());
        done = std::min(total, 2 * (item_ + 1));
    } else {
        total = transfer_.byte_count;
        done = std::min(total, 2 * step_words_ * (item_ + 1));
    }
    options_.progress(index_, done, total);
}

void sii_session::end(sii_transfer_outcome outcome, sii_word_outcome rest, int64_t now_us) {
    for (sii_word_outcome& w : transfer_.word_outcomes) {
        if (w == sii_word_outcome::not_done)
            w = rest;
    }
    transfer_.outcome = outcome;
    transfer_.elapsed_us = now_us - start_us_;
    state_ = state::finished;
}

void sii_session::end_refused(int64_t now_us) {
    transfer_.outcome = sii_transfer_outcome::refused;
    transfer_.elapsed_us = now_us - start_us_;
    state_ = state::finished;
}
