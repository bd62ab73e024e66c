// A raw EtherCAT master for the end-to-end test: over the link's libpcap backend it counts the
// slaves of a served segment, reads identity registers, and reads and writes an EEPROM word
// through the slave controller's EEPROM interface. Exit 0 when everything matched, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ecat_clock.h"
#include "ecat_port.h"
#include "ecat_transaction.h"

namespace {

constexpr int TIMEOUT_US = 20000;  // per transaction, resent every 2000 µs
constexpr uint32_t EEPROM_IDLE_TIMEOUT_US = 100000;
constexpr uint8_t IDENTITY[10] = {0x11, 0x00, 0x03, 0x00, 0x08, 0x08, 0x08, 0x0F, 0xFC, 0x01};

ecat_port port;
int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

uint16_t adp_of(int slave) {
    return static_cast<uint16_t>(1 - slave);
}

// Polls EEPROM Control/Status until busy clears; the last status, or -1 on timeout.
int wait_eeprom_idle(int slave) {
    ecat_stamp deadline;
    ecat_deadline_set(deadline, EEPROM_IDLE_TIMEOUT_US);
    while (true) {
        uint8_t status[2] = {};
        if (ecat_autoinc_read(port, adp_of(slave), 0x0502, 2, status, TIMEOUT_US) > 0 &&
            !(status[1] & 0x80)) {
            return status[0] | (status[1] << 8);
        }
        if (ecat_deadline_passed(deadline))
            return -1;
        ecat_delay_us(200);
    }
}

// One raw frame as another master might send it: two datagrams (BRD and APRD of slave 3),
// padded to the 60-byte Ethernet minimum. The reply must keep the length, carry both working
// counters and have bit 1 of the first source-address byte set.
void raw_two_datagram_frame(int slaves) {
    uint8_t frame[60] = {};
    std::memset(frame, 0xFF, 6);
    const uint8_t source[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(frame + 6, source, 6);
    frame[12] = 0x88;
    frame[13] = 0xA4;
    const int ecat_length = 2 * (10 + 2 + 2);
    frame[14] = static_cast<uint8_t>(ecat_length);
    frame[15] = 0x10;
    const uint16_t adp_3 = adp_of(3);
    const uint8_t datagrams[28] = {
        7,
        0x40,
        0,
        0,
        0x00,
        0x00,
        2,
        0x80,
        0,
        0,
        0,
        0,
        0,
        0,  // BRD 0x0000, more follows
        1,
        0x41,
        static_cast<uint8_t>(adp_3),
        static_cast<uint8_t>(adp_3 >> 8),
        0x00,
        0x00,
        2,
        0x00,
        0,
        0,
        0,
        0,
        0,
        0,  // APRD slave 3, 0x0000
    };
    std::memcpy(frame + 16, datagrams, sizeof datagrams);
    check(port.capture_handle->send(frame, sizeof frame) == 0, "raw frame sent");
    ecat_stamp deadline;
    ecat_deadline_set(deadline, TIMEOUT_US);
    capture_packet packet;
    bool answered = false;
    while (!answered && !ecat_deadline_passed(deadline)) {
        if (port.capture_handle->receive(packet) != capture_receive_result::packet)
            continue;
        if (packet.captured_length < 60 || packet.data[12] != 0x88 || packet.data[13] != 0xA4 ||
            packet.data[17] != 0x40) {
            continue;
        }
        answered = true;
        const uint8_t* r = packet.data;
        check(packet.captured_length == 60, "raw frame: reply keeps the padded length");
        check(r[6] == 0x02 && std::memcmp(r + 7, source + 1, 5) == 0,
              "raw frame: source address marked with bit 1");
        check((r[28] | (r[29] << 8)) == slaves, "raw frame: BRD working counter");
        check(r[26] == IDENTITY[0], "raw frame: BRD data");
        check((r[42] | (r[43] << 8)) == 1 && r[40] == IDENTITY[0],
              "raw frame: APRD of slave 3 in the second datagram");
        check((r[32] | (r[33] << 8)) == static_cast<uint16_t>(adp_3 + slaves),
              "raw frame: every slave incremented ADP");
    }
    check(answered, "raw frame: answered");
}

int eeprom_command(int slave, uint16_t command, uint16_t word_address) {
    const uint8_t block[6] = {static_cast<uint8_t>(command),
                              static_cast<uint8_t>(command >> 8),
                              static_cast<uint8_t>(word_address),
                              static_cast<uint8_t>(word_address >> 8),
                              0,
                              0};
    return ecat_autoinc_write(port, adp_of(slave), 0x0502, 6, block, TIMEOUT_US);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e_probe IFACE SLAVES EEPROM_FILE\n");
        return 2;
    }
    const int slaves = std::atoi(argv[2]);
    std::ifstream file(argv[3], std::ios::binary);
    const std::vector<uint8_t> content{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
    if (content.size() < 8) {
        std::fprintf(stderr, "e2e_probe: %s holds fewer than 8 bytes\n", argv[3]);
        return 2;
    }
    if (ecat_port_open(port, argv[1]) != 1)
        return 1;

    uint8_t identity[10] = {};
    check(ecat_broadcast_read(port, 0, 0x0000, 10, identity, TIMEOUT_US) == slaves,
          "BRD 0x0000: working counter is the slave count");
    check(std::memcmp(identity, IDENTITY, 10) == 0, "BRD 0x0000: identity bytes");

    uint8_t second[10] = {};
    check(ecat_autoinc_read(port, adp_of(2), 0x0000, 10, second, TIMEOUT_US) == 1,
          "APRD slave 2: working counter 1");
    check(std::memcmp(second, IDENTITY, 10) == 0, "APRD slave 2: identity bytes");
    uint8_t nothing[2] = {};
    check(ecat_autoinc_read(port, adp_of(slaves + 1), 0x0000, 2, nothing, TIMEOUT_US) == 0,
          "APRD past the last slave: working counter 0");

    raw_two_datagram_frame(slaves);

    // EEPROM read on slave 2: 8 bytes from word 0.
    check(eeprom_command(2, 0x0100, 0) == 1, "EEPROM read command accepted");
    const int read_status = wait_eeprom_idle(2);
    check(read_status >= 0 && (read_status & 0x6040) == 0x0040,
          "EEPROM read completes without error, 8-byte read size");
    uint8_t data[8] = {};
    check(ecat_autoinc_read(port, adp_of(2), 0x0508, 8, data, TIMEOUT_US) == 1 &&
              std::memcmp(data, content.data(), 8) == 0,
          "EEPROM data register holds the file's first 8 bytes");

    // EEPROM write on slave 1: word 0x10 := 0xBEEF (the served segment saves it on exit).
    const uint8_t word[2] = {0xEF, 0xBE};
    check(ecat_autoinc_write(port, adp_of(1), 0x0508, 2, word, TIMEOUT_US) == 1,
          "EEPROM data written");
    check(eeprom_command(1, 0x0201, 0x10) == 1, "EEPROM write command accepted");
    const int write_status = wait_eeprom_idle(1);
    check(write_status >= 0 && (write_status & 0x6000) == 0, "EEPROM write acknowledged");

    ecat_port_close(port);
    return failures == 0 ? 0 : 1;
}
