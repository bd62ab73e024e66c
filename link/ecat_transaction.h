// Datagram transactions: one datagram out, its working counter back, resent every 2000 µs.
#pragma once

#include <cstdint>

#include "ecat_context.h"
#include "ecat_port.h"

inline constexpr int ECAT_TRY_TIMEOUT_US = 2000;  // longest wait for one try's reply

// Lays a datagram into `frame` (a slot's request frame) and sets the slot's request length.
int ecat_build_datagram(ecat_port& port, uint8_t* frame, uint8_t command, uint8_t index,
                        uint16_t adp, uint16_t ado, uint16_t length, const void* data);
// Sends slot `index` and waits for its reply, resending until timeout_us has passed.
int ecat_send_and_wait(ecat_port& port, int index, int timeout_us);

// BRD / APRD (reply data copied into `data` when the WKC is above 0) and APWR.
int ecat_broadcast_read(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length, void* data,
                        int timeout_us);
int ecat_autoinc_read(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length, void* data,
                      int timeout_us);
int ecat_autoinc_write(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length,
                       const void* data, int timeout_us);

// The same on the link context's port.
int ecat_broadcast_read(uint16_t adp, uint16_t ado, uint16_t length, void* data, int timeout_us);
int ecat_autoinc_read(uint16_t adp, uint16_t ado, uint16_t length, void* data, int timeout_us);
int ecat_autoinc_write(uint16_t adp, uint16_t ado, uint16_t length, const void* data,
                       int timeout_us);
