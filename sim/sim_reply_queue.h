// Replies held back until they are due, in the order they were made: the segment's latency for
// `quorvel simulate`, which answers on a real interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "ecat_frame.h"

class sim_reply_queue {
  public:
    // Replies held at once; more are dropped, as by a full transmit ring.
    static constexpr int CAPACITY = 256;

    sim_reply_queue() : slots_(std::make_unique<slot[]>(CAPACITY)) {}

    // Holds `length` bytes until `due_us`; false (dropped) when full or too long.
    bool push(const uint8_t* frame, int length, int64_t due_us) {
        if (count_ == CAPACITY || length < 0 || length > ECAT_FRAME_BUFFER_SIZE)
            return false;
        slot& s = slots_[static_cast<size_t>((head_ + count_) % CAPACITY)];
        s.due_us = due_us;
        s.length = length;
        std::memcpy(s.bytes, frame, static_cast<size_t>(length));
        ++count_;
        return true;
    }
    // The due time of the oldest held reply; -1 when none is held.
    int64_t next_due_us() const { return count_ == 0 ? -1 : slots_[static_cast<size_t>(head_)].due_us; }
    // The oldest reply when it is due by `now_us` (its bytes stay valid until the next push or
    // pop); nullptr otherwise. It leaves the queue.
    const uint8_t* pop_due(int64_t now_us, int& length) {
        if (count_ == 0 || slots_[static_cast<size_t>(head_)].due_us > now_us)
            return nullptr;
        const slot& s = slots_[static_cast<size_t>(head_)];
        head_ = (head_ + 1) % CAPACITY;
        --count_;
        length = s.length;
        return s.bytes;
    }

  private:
    struct slot {
        int64_t due_us = 0;
        int length = 0;
        uint8_t bytes[ECAT_FRAME_BUFFER_SIZE] = {};
    };
    std::unique_ptr<slot[]> slots_;
    int head_ = 0;
    int count_ = 0;
};
