// A port opened on a scripted fake wire under a virtual clock, for the link's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ecat_port.h"
#include "fake_capture.h"
#include "time_source.h"

class LinkTest : public ::testing::Test {
protected:
    LinkTest() : guard_(time_) {
        port_ = std::make_unique<ecat_port>();
        wire_ = std::make_shared<fake_wire>();
        EXPECT_EQ(ecat_port_open_device(*port_, std::make_unique<fake_capture>(wire_)), 1);
    }

    // A request frame as slot `index` would send it, with `n` data bytes.
    std::vector<uint8_t> request(uint8_t index, uint16_t n = 2, uint8_t command = 1) {
        std::vector<uint8_t> f(28 + n, 0);
        for (int i = 0; i < 6; ++i) f[i] = 0xFF;
        for (int i = 6; i < 12; ++i) f[i] = 0x01;
        f[12] = 0x88;
        f[13] = 0xA4;
        f[14] = static_cast<uint8_t>((n + 12) & 0xFF);
        f[15] = static_cast<uint8_t>(0x10 | ((n + 12) >> 8));
        f[16] = command;
        f[17] = index;
        f[22] = static_cast<uint8_t>(n);
        return f;
    }

    // Marks slot `index` as sent with a request of n data bytes, as a transaction would.
    void mark_sent(int index, uint16_t n = 2) {
        port_->request_lengths[index] = 28 + n;
        port_->states[index] = SLOT_SENT;
    }

    ecat_virtual_time time_{1000000, 1};
    ecat_clock_source_guard guard_;
    std::unique_ptr<ecat_port> port_;
    std::shared_ptr<fake_wire> wire_;
};
