// A scripted slave controller for exact datagram-sequence tests of the EEPROM layer: it answers
// the EEPROM register datagrams with programmed status words and working counters, keeps a small
// EEPROM, and records every datagram it saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ecat_context.h"
#include "ecat_frame.h"
#include "ecat_port.h"
#include "fake_capture.h"
#include "sii_register.h"
#include "time_source.h"

// What a datagram does on the EEPROM interface.
enum class sii_access {
    status_read,          // APRD 2 bytes at Control/Status
    error_clear,          // APWR 2 bytes at Control/Status
    command,              // APWR 6 bytes at Control/Status + Address
    data_write,           // APWR at Data
    data_read,            // APRD at Data
    configuration_write,  // APWR at EEPROM Configuration
    other,
};

struct esc_datagram {
    uint8_t command = 0;
    uint16_t adp = 0;
    uint16_t ado = 0;
    std::vector<uint8_t> data;
    sii_access access = sii_access::other;
    int64_t time_us = 0;  // virtual time at which it was sent
};

inline constexpr int NO_REPLY = -1;    // in a WKC script: the frame does not come back
inline constexpr int USE_SCRIPT = -2;  // from a wkc_rule: let the scripts decide

struct scripted_esc {
    // Status words of successive status reads; once empty, every read gives `idle_status`.
    std::deque<uint16_t> status_words;
    uint16_t idle_status = SII_STATUS_READ_SIZE_8;
    // Working counters of successive datagrams of one kind (NO_REPLY: no reply frame); once a
    // kind's script is empty its datagrams are answered with WKC 1.
    std::map<sii_access, std::deque<int>> wkc_script;
    // When set, decides the WKC of every datagram before the scripts are asked.
    std::function<int(const esc_datagram&)> wkc_rule;
    bool silent = false;  // no reply frame at all
    // An operation that repeats its command without bound would hang the test: past this many
    // commands the test fails, and every later status read says NACK, which ends any operation
    // that bounds its repetitions after NACKs (by their count and the time since the first).
    int commands_max = 64;

    // The EEPROM behind the interface, and its registers.
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(32768, 0);
    uint8_t data_register[8] = {};

    std::vector<esc_datagram> log;
    const ecat_virtual_time* clock = nullptr;

    std::vector<sii_access> accesses() const {
        std::vector<sii_access> kinds;
        for (const auto& d : log)
            kinds.push_back(d.access);
        return kinds;
    }
    int count(sii_access access) const {
        return static_cast<int>(std::count_if(log.begin(), log.end(),
                                              [&](const auto& d) { return d.access == access; }));
    }
    std::vector<esc_datagram> of(sii_access access) const {
        std::vector<esc_datagram> picked;
        for (const auto& d : log) {
            if (d.access == access)
                picked.push_back(d);
        }
        return picked;
    }

    void answer(const fake_wire::frame& request, fake_wire& wire) {
        esc_datagram d;
        const size_t size = request.size();
        d.command = request[ECAT_OFF_COMMAND];
        d.adp = ecat_get_u16(request.data(), size, ECAT_OFF_ADP);
        d.ado = ecat_get_u16(request.data(), size, ECAT_OFF_ADO);
        const uint16_t n = ecat_get_u16(request.data(), size, ECAT_OFF_LENGTH) & 0x07FF;
        d.data.assign(request.begin() + ECAT_OFF_DATA, request.begin() + ECAT_OFF_DATA + n);
        d.access = classify(d.command, d.ado, n);
        d.time_us = clock != nullptr ? clock->peek_us() : 0;
        log.push_back(d);
        if (d.access == sii_access::command && count(sii_access::command) == commands_max + 1) {
            ADD_FAILURE() << "more than " << commands_max << " EEPROM commands sent";
        }
        if (silent)
            return;

        int wkc = wkc_rule ? wkc_rule(d) : USE_SCRIPT;
        if (wkc == USE_SCRIPT) {
            auto& script = wkc_script[d.access];
            wkc = 1;
            if (!script.empty()) {
                wkc = script.front();
                script.pop_front();
            }
        }
        if (wkc == NO_REPLY)
            return;

        std::vector<uint8_t> reply_data;
        if (wkc > 0)
            reply_data = execute(d, n);
        wire.queue(fake_reply(request, static_cast<uint16_t>(wkc), reply_data));
    }

  private:
    static sii_access classify(uint8_t command, uint16_t ado, uint16_t n) {
        if (command == ECAT_CMD_APRD && ado == SII_REG_CONTROL_STATUS && n == 2) {
            return sii_access::status_read;
        }
        if (command == ECAT_CMD_APWR && ado == SII_REG_CONTROL_STATUS && n == 2) {
            return sii_access::error_clear;
        }
        if (command == ECAT_CMD_APWR && ado == SII_REG_CONTROL_STATUS && n == 6) {
            return sii_access::command;
        }
        if (command == ECAT_CMD_APWR && ado == SII_REG_DATA)
            return sii_access::data_write;
        if (command == ECAT_CMD_APRD && ado == SII_REG_DATA)
            return sii_access::data_read;
        if (command == ECAT_CMD_APWR && ado == SII_REG_CONFIGURATION) {
            return sii_access::configuration_write;
        }
        return sii_access::other;
    }

    // A datagram the slave took: its effect on the EEPROM model, and the data it returns.
    std::vector<uint8_t> execute(const esc_datagram& d, uint16_t n) {
        switch (d.access) {
            case sii_access::status_read: {
                if (count(sii_access::command) > commands_max) {
                    return {0x00, static_cast<uint8_t>(SII_STATUS_NACK >> 8)};
                }
                uint16_t status = idle_status;
                if (!status_words.empty()) {
                    status = status_words.front();
                    status_words.pop_front();
                }
                return {static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8)};
            }
            case sii_access::command: {
                const uint16_t word = ecat_get_u16(d.data.data(), d.data.size(), 0);
                const size_t byte = size_t{ecat_get_u16(d.data.data(), d.data.size(), 2)} * 2;
                if (word == SII_COMMAND_READ) {
                    for (size_t i = 0; i < 8; ++i) {
                        data_register[i] = byte + i < eeprom.size() ? eeprom[byte + i] : 0;
                    }
                } else if (word == SII_COMMAND_WRITE && byte + 1 < eeprom.size()) {
                    eeprom[byte] = data_register[0];
                    eeprom[byte + 1] = data_register[1];
                }
                return {};
            }
            case sii_access::data_write:
                std::copy_n(d.data.begin(), std::min<size_t>(d.data.size(), 8), data_register);
                return {};
            case sii_access::data_read:
                return std::vector<uint8_t>(data_register,
                                            data_register + std::min<uint16_t>(n, 8));
            default:
                return {};
        }
    }
};

// One port with the scripted controller behind it, under a virtual clock.
class scripted_esc_test : public testing::Test {
  protected:
    scripted_esc_test() {
        esc.clock = &clock;
        wire->responder = [this](const fake_wire::frame& request, fake_wire& w) {
            esc.answer(request, w);
        };
        ecat_port_open_device(*port, std::make_unique<fake_capture>(wire));
    }
    ~scripted_esc_test() override { ecat_port_close(*port); }

    ecat_virtual_time clock{0, 1};
    ecat_clock_source_guard clock_guard{clock};
    std::unique_ptr<ecat_port> port = std::make_unique<ecat_port>();
    int32_t slaves_found = 1;
    ecat_context context{*port, slaves_found};
    std::shared_ptr<fake_wire> wire = std::make_shared<fake_wire>();
    scripted_esc esc;
};
