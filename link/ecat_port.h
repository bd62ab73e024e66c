// The network port: sixteen frame slots over one capture device, reply routing by datagram index.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "capture_device.h"
#include "ecat_clock.h"
#include "ecat_frame.h"

// Poll results besides a working counter (0..65535).
inline constexpr int ECAT_NO_REPLY = -1;       // nothing received
inline constexpr int ECAT_FOREIGN_FRAME = -2;  // something received, but not the awaited reply

enum slot_state : int32_t {
    SLOT_FREE = 0,
    SLOT_RESERVED = 1,
    SLOT_SENT = 2,
    SLOT_STASHED = 3,
    SLOT_DONE = 4,
};

struct ecat_port {
    std::unique_ptr<capture_device> capture_handle;  // empty while closed
    uint8_t reply_slots[ECAT_SLOT_COUNT][ECAT_FRAME_BUFFER_SIZE] = {};
    slot_state states[ECAT_SLOT_COUNT] = {};
    uint8_t input_frame[ECAT_FRAME_BUFFER_SIZE] = {};
    int32_t input_length = 0;  // bytes of input_frame filled by the last fetch
    uint8_t request_frames[ECAT_SLOT_COUNT][ECAT_FRAME_BUFFER_SIZE] = {};
    int32_t request_lengths[ECAT_SLOT_COUNT] = {};
    int32_t previous_index = 0;
    std::mutex index_lock;
    std::mutex input_lock;
    // Why the last close lost work (capture_device::close); empty when it lost nothing.
    std::string close_error;
};

// Opens the adapter by name (capture_open). 1 when open; 0 otherwise, after printing
// "interface %s could not open with pcap\n" to standard output.
int ecat_port_open(ecat_port& port, std::string_view adapter_name);
// The same on a device the caller already opened (tests, the simulator); 0 when device is null.
int ecat_port_open_device(ecat_port& port, std::unique_ptr<capture_device> device);
// Closes and releases the device, keeping in close_error what its close lost; closing a closed
// port does nothing. Always 0.
int ecat_port_close(ecat_port& port);
bool ecat_port_is_open(const ecat_port& port);

// The next free slot after the one handed out last, now SLOT_RESERVED; -1 when none is free.
int ecat_port_reserve_slot(ecat_port& port);
void ecat_port_set_slot_state(ecat_port& port, int index, slot_state state);
// Sends slot `index`'s request frame; the slot becomes SLOT_SENT either way. 0 sent, -1 failed.
int ecat_port_output(ecat_port& port, int index);
// One poll for slot `index`'s reply: its WKC, ECAT_NO_REPLY or ECAT_FOREIGN_FRAME.
int ecat_port_input(ecat_port& port, int index);
// Polls until a reply arrives or the deadline passes (at least one poll).
int ecat_port_wait_reply(ecat_port& port, int index, const ecat_stamp& deadline);
// Writes the Ethernet header: broadcast destination, source 01:01:01:01:01:01, EtherType 0x88A4.
void ecat_write_ethernet_header(uint8_t (&frame)[ECAT_FRAME_BUFFER_SIZE]);
// Receives one packet into input_frame; true when one with at least one byte arrived.
bool ecat_port_fetch_packet(ecat_port& port);
