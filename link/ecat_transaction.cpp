// Datagram transactions: build a datagram in a slot, send it, resend until the reply or timeout.
#include "ecat_transaction.h"

#include <cstring>

namespace {

// Commands whose request data field is zeros rather than the caller's bytes.
bool sends_zeros(uint8_t command) {
    // Read commands send a zeroed data field, so a buffer passed as request_data is never sent for
    // them; any other command sends the caller's bytes, or zeros when data is null.
    return command == ECAT_CMD_NOP || command == ECAT_CMD_APRD || command == ECAT_CMD_FPRD ||
           command == ECAT_CMD_BRD || command == ECAT_CMD_LRD;
}

// Reserves a slot, builds the datagram there, sends and waits, copies the reply out, then frees
// the slot. Returns the WKC, or a negative poll result when no answer came.
int transact(ecat_port& port, uint8_t command, uint16_t adp, uint16_t ado, uint16_t length,
             const void* request_data, void* reply_data, int timeout_us) {
    const int index = ecat_port_reserve_slot(port);
    if (index < 0) return ECAT_NO_REPLY;  // every slot busy: no frame can go out
    // The slot number becomes the datagram's index byte, which ecat_port_input compares to route
    // the reply back into this slot.
    ecat_build_datagram(port, port.request_frames[index], command, static_cast<uint8_t>(index), adp,
                        ado, length, request_data);
    const int result = ecat_send_and_wait(port, index, timeout_us);
    // A WKC of 0 means no slave handled the datagram, so the reply bytes are not copied and
    // reply_data keeps its contents.
    if (reply_data != nullptr && result > 0) {
        int count = length;
        // The same limit ecat_build_datagram applied, so the copy never reads past the data that
        // was sent.
        if (count > ECAT_MAX_DATA_LENGTH) count = ECAT_MAX_DATA_LENGTH;
        std::memcpy(reply_data, port.reply_slots[index] + ECAT_SLOT_OFF_DATA, static_cast<size_t>(count));
    }
    // Freed on every path so the slot can be reserved again; after a timeout ecat_send_and_wait
    // has already freed it, and setting it twice does no harm.
    ecat_port_set_slot_state(port, index, SLOT_FREE);
    return result;
}

}  // namespace

int ecat_build_datagram(ecat_port& port, uint8_t* frame, uint8_t command, uint8_t index,
                        uint16_t adp, uint16_t ado, uint16_t length, const void* data) {
    if (length > ECAT_MAX_DATA_LENGTH) length = ECAT_MAX_DATA_LENGTH;  // keep n + 28 in the buffer
    constexpr size_t size = ECAT_FRAME_BUFFER_SIZE;
    // The header's length bits get n + 12, which wkc_offset reads back as the WKC's offset; for
    // example n = 2 gives 0x100E.
    ecat_put_u16(frame, size, ECAT_OFF_HEADER, static_cast<uint16_t>(length + 0x100C));
    frame[ECAT_OFF_COMMAND] = command;
    frame[ECAT_OFF_INDEX] = index;
    ecat_put_u16(frame, size, ECAT_OFF_ADP, adp);
    ecat_put_u16(frame, size, ECAT_OFF_ADO, ado);
    ecat_put_u16(frame, size, ECAT_OFF_LENGTH, length);
    if (length > 0) {
        if (sends_zeros(command) || data == nullptr) {
            std::memset(frame + ECAT_OFF_DATA, 0, length);
        } else {
            std::memcpy(frame + ECAT_OFF_DATA, data, length);
        }
    }
    // The WKC follows the data and starts at 0; each slave that handles the datagram raises it.
    ecat_put_u16(frame, size, ECAT_OFF_DATA + length, 0);  // WKC
    // store_reply later copies this many bytes, less the Ethernet header, into the receive slot.
    // An index of 16 or more only gets its frame written.
    if (index < ECAT_SLOT_COUNT) port.request_lengths[index] = length + ECAT_FRAME_OVERHEAD;
    return 0;
}

int ecat_send_and_wait(ecat_port& port, int index, int timeout_us) {
    // A timeout of 0 or less makes one try whose deadline has already passed: a single poll.
    const uint32_t timeout = timeout_us > 0 ? static_cast<uint32_t>(timeout_us) : 0;
    // For example, a 5000 µs timeout makes tries of 2000 µs each, sent at about 0, 2000 and 4000
    // µs. The overall deadline is checked only after a try ends, so the last try may end near 6000
    // µs.
    const uint32_t try_timeout = timeout < ECAT_TRY_TIMEOUT_US ? timeout : ECAT_TRY_TIMEOUT_US;
    ecat_stamp overall;
    ecat_deadline_set(overall, timeout);
    int result;
    do {
        // Every try resends under the same index, so a late reply to an earlier send still matches
        // this slot.
        ecat_port_output(port, index);
        ecat_stamp try_deadline;
        ecat_deadline_set(try_deadline, try_timeout);
        result = ecat_port_wait_reply(port, index, try_deadline);
        if (result >= 0) return result;  // a WKC of 0 is an answer too: no resend
    } while (!ecat_deadline_passed(overall));
    // The result is the last poll's ECAT_NO_REPLY or ECAT_FOREIGN_FRAME.
    ecat_port_set_slot_state(port, index, SLOT_FREE);
    return result;
}

int ecat_broadcast_read(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length, void* data,
                        int timeout_us) {
    return transact(port, ECAT_CMD_BRD, adp, ado, length, nullptr, data, timeout_us);
}

int ecat_autoinc_read(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length, void* data,
                      int timeout_us) {
    return transact(port, ECAT_CMD_APRD, adp, ado, length, nullptr, data, timeout_us);
}

int ecat_autoinc_write(ecat_port& port, uint16_t adp, uint16_t ado, uint16_t length,
                       const void* data, int timeout_us) {
    return transact(port, ECAT_CMD_APWR, adp, ado, length, data, nullptr, timeout_us);
}

// These overloads work on the port held in ecat_link_context.
int ecat_broadcast_read(uint16_t adp, uint16_t ado, uint16_t length, void* data, int timeout_us) {
    return ecat_broadcast_read(ecat_link_context.link_port, adp, ado, length, data, timeout_us);
}

int ecat_autoinc_read(uint16_t adp, uint16_t ado, uint16_t length, void* data, int timeout_us) {
    return ecat_autoinc_read(ecat_link_context.link_port, adp, ado, length, data, timeout_us);
}

int ecat_autoinc_write(uint16_t adp, uint16_t ado, uint16_t length, const void* data,
                       int timeout_us) {
    return ecat_autoinc_write(ecat_link_context.link_port, adp, ado, length, data, timeout_us);
}
