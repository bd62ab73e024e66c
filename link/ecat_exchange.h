// The transfer engine's frame exchange: many datagrams per frame (the "more" bit), as many frames
// per cycle as they need, each reply routed back to the datagram that asked for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture_device.h"
#include "ecat_frame.h"
#include "time_source.h"

// EtherCAT payload of one frame: a 1500-byte Ethernet payload less the 2-byte EtherCAT header.
inline constexpr int ECAT_EXCHANGE_FRAME_PAYLOAD = 1498;
inline constexpr int ECAT_DATAGRAM_OVERHEAD = 12;  // 10 header bytes and the 2-byte WKC
// Largest datagram data that fits a frame of its own.
inline constexpr int ECAT_EXCHANGE_MAX_DATA = ECAT_EXCHANGE_FRAME_PAYLOAD - ECAT_DATAGRAM_OVERHEAD;
// Frames one cycle may use. Every frame of a cycle carries its own datagram index, and indexes
// repeat only after 256 frames; the capture queues of the adapters hold far fewer.
inline constexpr int ECAT_EXCHANGE_FRAMES_MAX = 64;
// Datagrams one cycle may hold (about 1000 slaves with two datagrams each).
inline constexpr int ECAT_EXCHANGE_DATAGRAMS_MAX = 2048;
// How long a cycle waits for its replies after its last frame was sent, by default.
inline constexpr uint32_t ECAT_EXCHANGE_REPLY_TIMEOUT_US = 2000;

// Counters of what the exchange saw, for tests, benchmarks and diagnostics.
struct ecat_exchange_counters {
    uint64_t frames_sent = 0;
    uint64_t send_failures = 0;
    uint64_t replies_accepted = 0;
    // Received frames that were not an awaited reply: other EtherTypes, unknown or stale
    // indexes, datagrams that do not match the request, copies of a reply already taken.
    uint64_t frames_rejected = 0;
    uint64_t replies_missing = 0;  // frames of a cycle whose reply never came
};

// One exchange over one open capture device. Use: add() the datagrams of a cycle, transact(),
// read each datagram's reply, add() the next cycle's datagrams (the first add after a transact
// starts a new cycle). Not thread-safe; nothing is allocated after construction.
//
// Matching: each frame of a cycle gets the next datagram index (0..255, then 0 again), shared by
// its datagrams. A received frame is taken as a reply only when its index is that of a frame of
// the current cycle still awaiting its reply, and it holds the same number of datagrams with the
// same command, address offset and length in the same order (the position address of
// auto-increment and broadcast commands is changed by every slave on the way and so is not
// compared; that of other commands must be equal). Foreign frames, replies of earlier cycles (up
// to 255 frames late) and duplicates are dropped.
class ecat_exchange {
  public:
    // The device and the time source must outlive the exchange.
    ecat_exchange(capture_device& device, ecat_time_source& time);
    ~ecat_exchange();
    ecat_exchange(const ecat_exchange&) = delete;
    ecat_exchange& operator=(const ecat_exchange&) = delete;

    // Adds a datagram to the cycle: `length` data bytes, copied from `data` (zeros when nullptr).
    // Returns its id within the cycle (0, 1, ...), or -1 when the length exceeds
    // ECAT_EXCHANGE_MAX_DATA or the cycle is full.
    int add(uint8_t command, uint16_t adp, uint16_t ado, uint16_t length,
            const uint8_t* data = nullptr);
    // The next `datagrams` datagrams, of `data_bytes` data in all, go into one frame: a new one
    // when they would not fit the last (for instance an EEPROM data word and its command).
    void keep_together(int data_bytes, int datagrams);
    // Sends the cycle's datagrams, packed in order into as few frames as they fit, and receives
    // until every frame's reply came or `reply_timeout_us` passed since the last frame was sent.
    // Returns the number of frames whose reply came. A cycle without datagrams sends nothing.
    int transact(uint32_t reply_timeout_us = ECAT_EXCHANGE_REPLY_TIMEOUT_US);

    // After transact: whether datagram `id`'s frame came back, its working counter (0 when not),
    // its reply data (`length` bytes as added; the request's bytes when no reply came), and when
    // its frame was sent (the time source's microseconds).
    bool replied(int id) const;
    uint16_t wkc(int id) const;
    const uint8_t* data(int id) const;
    int64_t sent_us(int id) const;

    const ecat_exchange_counters& counters() const { return counters_; }

  private:
    struct datagram;
    struct frame;

    void send_frame(frame& f);
    void receive_pending();
    void route(const uint8_t* packet, uint32_t length);
    void wait_for_packet(int64_t deadline_us);

    capture_device& device_;
    ecat_time_source& time_;
    std::unique_ptr<datagram[]> datagrams_;
    std::unique_ptr<frame[]> frames_;
    std::unique_ptr<uint8_t[]> data_;  // every datagram's data, back to back
    int datagram_count_ = 0;
    int frame_count_ = 0;
    int data_used_ = 0;
    int add_frames_ = 0;   // frames the datagrams added so far need
    int add_payload_ = 0;  // bytes in the last of them
    bool start_new_frame_ = false;
    int awaiting_ = 0;
    bool transacted_ = false;
    uint8_t next_index_ = 0;
    uint8_t tx_[ECAT_FRAME_BUFFER_SIZE] = {};
    ecat_exchange_counters counters_;
};
