// Layout of an EtherCAT frame as this master sends it: Ethernet header, EtherCAT header, one
// datagram; plus bounds-checked little-endian access used to encode and decode frames.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int ECAT_FRAME_BUFFER_SIZE = 1518;  // largest Ethernet frame without FCS
inline constexpr int ECAT_MAX_DATA_LENGTH = 1490;    // n + 28 fits in the buffer
inline constexpr uint16_t ECAT_ETHERTYPE = 0x88A4;
inline constexpr int ECAT_SLOT_COUNT = 16;

// Offsets in a transmitted frame.
inline constexpr int ECAT_OFF_DESTINATION = 0;
inline constexpr int ECAT_OFF_SOURCE = 6;
inline constexpr int ECAT_OFF_ETHERTYPE = 12;
inline constexpr int ECAT_OFF_HEADER = 14;  // EtherCAT header: length (bits 0-10), type (12-15)
inline constexpr int ECAT_OFF_COMMAND = 16;
inline constexpr int ECAT_OFF_INDEX = 17;
inline constexpr int ECAT_OFF_ADP = 18;
inline constexpr int ECAT_OFF_ADO = 20;
inline constexpr int ECAT_OFF_LENGTH = 22;  // datagram length (bits 0-10), flags (11-15)
inline constexpr int ECAT_OFF_IRQ = 24;
inline constexpr int ECAT_OFF_DATA = 26;
inline constexpr int ECAT_FRAME_OVERHEAD = 28;  // frame length = n + 28 (WKC after the data)

// Offsets in a receive slot, which holds a reply from its EtherCAT header (frame byte 14) on.
inline constexpr int ECAT_SLOT_OFF_HEADER = 0;
inline constexpr int ECAT_SLOT_OFF_DATA = 12;
inline constexpr int ECAT_HEADER_LENGTH_MASK = 0x0FFF;  // as the port masks the header word
inline constexpr uint16_t ECAT_HEADER_TYPE_DATAGRAMS = 0x1000;
inline constexpr uint16_t ECAT_DATAGRAM_MORE = 0x8000;  // more datagrams follow

// EtherCAT command numbers.
enum ecat_command : uint8_t {
    ECAT_CMD_NOP = 0,
    ECAT_CMD_APRD = 1,
    ECAT_CMD_APWR = 2,
    ECAT_CMD_APRW = 3,
    ECAT_CMD_FPRD = 4,
    ECAT_CMD_FPWR = 5,
    ECAT_CMD_FPRW = 6,
    ECAT_CMD_BRD = 7,
    ECAT_CMD_BWR = 8,
    ECAT_CMD_BRW = 9,
    ECAT_CMD_LRD = 10,
    ECAT_CMD_LWR = 11,
    ECAT_CMD_LRW = 12,
    ECAT_CMD_ARMW = 13,
    ECAT_CMD_FRMW = 14,
};

// Little-endian reads and writes; a read outside [0, size) yields 0, a write there does nothing.
inline uint16_t ecat_get_u16(const uint8_t* buffer, size_t size, size_t offset) {
    if (offset > size || size - offset < 2) return 0;
    return static_cast<uint16_t>(buffer[offset] | (buffer[offset + 1] << 8));
}
inline uint32_t ecat_get_u32(const uint8_t* buffer, size_t size, size_t offset) {
    if (offset > size || size - offset < 4) return 0;
    return static_cast<uint32_t>(buffer[offset]) | (static_cast<uint32_t>(buffer[offset + 1]) << 8) |
           (static_cast<uint32_t>(buffer[offset + 2]) << 16) |
           (static_cast<uint32_t>(buffer[offset + 3]) << 24);
}
inline void ecat_put_u16(uint8_t* buffer, size_t size, size_t offset, uint16_t value) {
    if (offset > size || size - offset < 2) return;
    buffer[offset] = static_cast<uint8_t>(value & 0xFF);
    buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void ecat_put_u32(uint8_t* buffer, size_t size, size_t offset, uint32_t value) {
    if (offset > size || size - offset < 4) return;
    for (int i = 0; i < 4; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
