// One slave's EEPROM transfer as a state machine for the transfer engine: each step says which
// datagrams it needs next and from when; each reply moves it on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ecat_exchange.h"
#include "sii_engine.h"

// A duration the session learns from what it observes: `low` is the longest offset at which the
// EEPROM was seen not yet ready, `high` the shortest at which it was seen ready (-1: not yet).
// Sending at `high` is known to succeed; between them the session halves the gap.
struct sii_learned_time {
    int64_t low_us = 0;
    int64_t high_us = -1;
    int anomalies = 0;  // not ready at or past `high`, in a row
    int readies = 0;    // observations of ready, for the ageing of `low`
    // Every `age_every` observations of ready, `low` is lowered by low >> age_shift, so that a
    // time that shrank is found again. An early poll costs a round trip, an early command a
    // missing acknowledge: the engine's times age slowly (by 1/64 every 16).
    int age_every = 4;
    int age_shift = 1;

    bool known() const { return high_us >= 0; }
    // The offset to try next: halfway while the gap is wide, else `high`; -1 while unknown.
    int64_t target_us() const;
    // Not ready at `offset_us`: a lower bound. At or past `high` it is taken for a passing fault,
    // until it happens a few times in a row: then the old upper bound is given up.
    void not_ready(int64_t offset_us);
    // Ready at `offset_us`: an upper bound; below `low` the old lower bound is wrong.
    void ready(int64_t offset_us);
};

inline constexpr int BUSY_AGE_EVERY = 16;
inline constexpr int BUSY_AGE_SHIFT = 6;
inline constexpr int WRITE_CYCLE_AGE_EVERY = 16;
inline constexpr int WRITE_CYCLE_AGE_SHIFT = 6;
// A slave counts as silent only when at least this many requests in a row got no answer (and
// they were sent over the silence bound): one lost frame after a long stall of the master is no
// silence.
inline constexpr int SILENCE_REQUESTS_MIN = 4;

class sii_session {
  public:
    // `transfer` has been checked and sized (outcomes, data) by the engine; the session keeps
    // references to it and to the options.
    sii_session(sii_transfer& transfer, size_t index, const sii_engine_options& options,
                int64_t start_us);

    bool active() const { return state_ != state::finished; }
    // From when the session's next datagrams may be sent. The session's times are the slaves':
    // the time source's microseconds less the master's own stalls so far (see sii_engine_run).
    int64_t due_us() const { return due_us_; }
    // Adds the datagrams of the session's current step to the cycle.
    void emit(ecat_exchange& exchange);
    // Takes the replies of the datagrams emitted into the cycle just transacted; `now_us` is the
    // slaves' time after it, `sent_stalled_us` the stalls to take off the frames' send times.
    void take(const ecat_exchange& exchange, int64_t now_us, int64_t sent_stalled_us);

  private:
    enum class state : uint8_t { start, idle_wait, command, poll, finished };

    bool writing() const { return transfer_.what == sii_transfer::kind::write; }
    uint32_t item_count() const;
    uint32_t item_word(uint32_t item) const;
    void take_start(const uint8_t* status_bytes, int64_t sent_us, int64_t now_us);
    void take_poll(const uint8_t* reply, int64_t sent_us, int64_t now_us);
    void begin_item(int64_t now_us);
    void schedule_command(int64_t now_us);
    void schedule_poll(int64_t now_us);
    bool pipeline_next_read() const;
    void take_pipelined(const ecat_exchange& exchange, int64_t now_us);
    void finish_item(sii_word_outcome outcome, const uint8_t* data);
    void end(sii_transfer_outcome outcome, sii_word_outcome rest, int64_t now_us);
    void end_refused(int64_t now_us);
    void report_progress();
    int64_t sent_at(const ecat_exchange& exchange, int id) const;
    void take_command_sent(int64_t sent_us, bool replied);
    void restart_bound(int64_t from_us);
    void count_answer(bool answered, int64_t sent_us, int64_t now_us);
    int64_t silence_gap_max_us() const;
    sii_learned_time& busy_time() { return writing() ? busy_write_ : busy_read_; }

    sii_transfer& transfer_;
    size_t index_;
    const sii_engine_options& options_;
    int64_t start_us_;
    state state_ = state::start;
    int64_t due_us_ = 0;
    int64_t sent_stalled_us_ = 0;  // of the cycle being taken

    // Datagram ids in the cycle being transacted (-1: none).
    int id_config_ = -1;
    int id_status_ = -1;
    int id_data_ = -1;
    int id_command_ = -1;
    int id_next_command_ = -1;  // the next read's command behind a poll (pipelined)

    uint32_t item_ = 0;           // the current word (write) or read step
    uint32_t step_words_ = 4;     // words per read step: 2 or 4
    // Silence: requests in a row without an answer, the time over which they were sent (each gap
    // between two of them counted up to a cycle's length, so that a stall of the master between
    // them counts for nothing), and the send time of the session's last request.
    int unanswered_ = 0;
    int64_t silent_us_ = 0;
    int64_t last_request_us_ = -1;
    int64_t idle_wait_start_us_ = 0;
    int64_t item_start_us_ = -1;   // first command of the current item
    int64_t item_bound_from_us_ = -1;  // from when its write-cycle bound counts
    int64_t item_busy_us_ = 0;     // of the time since, spent waiting for busy to clear
    int64_t command_sent_us_ = 0;  // the command being polled
    int64_t command_busy_us_ = 0;  // its last poll that showed the interface busy (offset)
    bool command_unseen_ = false;  // the item's last command went without its frame coming back
    int64_t last_ack_us_ = -1;     // send time of the last acknowledged write command
    bool item_clean_ = true;       // every frame of the current item came back
    // The current item's command went again (not acknowledged, or not the one the interface
    // took): no read is pipelined behind its polls, which could keep taking the interface from
    // the repetition.
    bool item_repeated_ = false;
    bool last_ack_clean_ = false;  // so did those of the item acknowledged last

    // Busy times age slowly: with a command pipelined behind its poll an early poll costs a round
    // trip, and an interface's busy time does not shrink (one slow command does not teach it).
    sii_learned_time busy_write_{0, -1, 0, 0, BUSY_AGE_EVERY, BUSY_AGE_SHIFT};
    sii_learned_time busy_read_{0, -1, 0, 0, BUSY_AGE_EVERY, BUSY_AGE_SHIFT};
    // From one acknowledged write command to the next.
    sii_learned_time write_cycle_{0, -1, 0, 0, WRITE_CYCLE_AGE_EVERY, WRITE_CYCLE_AGE_SHIFT};
};
