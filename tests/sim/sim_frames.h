// Raw EtherCAT frames for the simulator's tests: building multi-datagram frames, reading replies,
// and a segment fixture that drives the model through frames at a chosen time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ecat_frame.h"
#include "sim_segment.h"

struct test_datagram {
    uint8_t command = 0;
    uint16_t adp = 0;
    uint16_t ado = 0;
    std::vector<uint8_t> data;
    uint16_t wkc = 0;
    uint8_t index = 0;
};

// An Ethernet frame (broadcast, source 01:01:01:01:01:01, EtherType 0x88A4) carrying the
// datagrams, zero-padded to `minimum_length` bytes.
inline std::vector<uint8_t> build_frame(const std::vector<test_datagram>& datagrams,
                                        size_t minimum_length = 0) {
    std::vector<uint8_t> f(16, 0);
    for (int i = 0; i < 6; ++i)
        f[i] = 0xFF;
    for (int i = 6; i < 12; ++i)
        f[i] = 0x01;
    f[12] = 0x88;
    f[13] = 0xA4;
    for (size_t d = 0; d < datagrams.size(); ++d) {
        const test_datagram& g = datagrams[d];
        const uint16_t n = static_cast<uint16_t>(g.data.size());
        const uint16_t length_flags = n | (d + 1 < datagrams.size() ? 0x8000 : 0);
        const uint8_t header[10] = {g.command,
                                    g.index,
                                    static_cast<uint8_t>(g.adp),
                                    static_cast<uint8_t>(g.adp >> 8),
                                    static_cast<uint8_t>(g.ado),
                                    static_cast<uint8_t>(g.ado >> 8),
                                    static_cast<uint8_t>(length_flags),
                                    static_cast<uint8_t>(length_flags >> 8),
                                    0,
                                    0};
        f.insert(f.end(), header, header + 10);
        f.insert(f.end(), g.data.begin(), g.data.end());
        f.push_back(static_cast<uint8_t>(g.wkc));
        f.push_back(static_cast<uint8_t>(g.wkc >> 8));
    }
    const size_t ecat_length = f.size() - 16;
    f[14] = static_cast<uint8_t>(ecat_length & 0xFF);
    f[15] = static_cast<uint8_t>(0x10 | (ecat_length >> 8));
    if (f.size() < minimum_length)
        f.resize(minimum_length, 0);
    return f;
}

// The datagrams of a well-formed frame (as build_frame lays them out).
inline std::vector<test_datagram> parse_frame(const std::vector<uint8_t>& f) {
    std::vector<test_datagram> out;
    size_t offset = 16;
    const size_t end = 16 + ((f[14] | (f[15] << 8)) & 0x07FF);
    while (offset + 12 <= end) {
        test_datagram g;
        g.command = f[offset];
        g.index = f[offset + 1];
        g.adp = static_cast<uint16_t>(f[offset + 2] | (f[offset + 3] << 8));
        g.ado = static_cast<uint16_t>(f[offset + 4] | (f[offset + 5] << 8));
        const uint16_t length_flags = static_cast<uint16_t>(f[offset + 6] | (f[offset + 7] << 8));
        const size_t n = length_flags & 0x07FF;
        g.data.assign(f.begin() + static_cast<long>(offset + 10),
                      f.begin() + static_cast<long>(offset + 10 + n));
        g.wkc = static_cast<uint16_t>(f[offset + 10 + n] | (f[offset + 11 + n] << 8));
        out.push_back(g);
        offset += 12 + n;
        if (!(length_flags & 0x8000))
            break;
    }
    return out;
}

inline std::vector<uint8_t> le16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// The command block the master writes at 0x0502: command word, then the 32-bit word address.
inline std::vector<uint8_t> command_block(uint16_t command, uint32_t word_address) {
    return {static_cast<uint8_t>(command),
            static_cast<uint8_t>(command >> 8),
            static_cast<uint8_t>(word_address),
            static_cast<uint8_t>(word_address >> 8),
            static_cast<uint8_t>(word_address >> 16),
            static_cast<uint8_t>(word_address >> 24)};
}

inline uint16_t slave_adp(int slave) {
    return static_cast<uint16_t>(1 - slave);
}

// A segment driven by raw frames at an explicit time (now_us, advanced by the test).
class SegmentTest : public ::testing::Test {
  protected:
    void make(int slaves, sim_slave_config slave = {}) {
        sim_segment_config config;
        config.slaves = slaves;
        config.slave = std::move(slave);
        segment_ = std::make_unique<sim_segment>(config);
    }

    // One frame through the segment; the returned datagrams (empty when nothing came back).
    std::vector<test_datagram> exchange(const std::vector<test_datagram>& datagrams) {
        std::vector<uint8_t> frame = build_frame(datagrams);
        if (segment_->process(frame.data(), static_cast<int>(frame.size()), now_us_) !=
            sim_outcome::reply) {
            return {};
        }
        return parse_frame(frame);
    }
    test_datagram one(const test_datagram& d) {
        auto r = exchange({d});
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? test_datagram{} : r[0];
    }

    test_datagram aprd(int slave, uint16_t ado, uint16_t n) {
        return one({ECAT_CMD_APRD, slave_adp(slave), ado, std::vector<uint8_t>(n, 0)});
    }
    test_datagram apwr(int slave, uint16_t ado, std::vector<uint8_t> data) {
        return one({ECAT_CMD_APWR, slave_adp(slave), ado, std::move(data)});
    }
    uint16_t status(int slave = 1) {
        const test_datagram r = aprd(slave, 0x0502, 2);
        EXPECT_EQ(r.wkc, 1);
        return static_cast<uint16_t>(r.data[0] | (r.data[1] << 8));
    }
    // Writes a word as the master does: data at 0x0508, then the command block with enable.
    void write_word(int slave, uint32_t word_address, uint16_t value, uint16_t command = 0x0201) {
        EXPECT_EQ(apwr(slave, 0x0508, le16(value)).wkc, 1);
        EXPECT_EQ(apwr(slave, 0x0502, command_block(command, word_address)).wkc, 1);
    }
    void read_command(int slave, uint32_t word_address) {
        EXPECT_EQ(apwr(slave, 0x0502, command_block(0x0100, word_address)).wkc, 1);
    }
    std::vector<uint8_t> data_register(int slave, uint16_t n = 8) {
        return aprd(slave, 0x0508, n).data;
    }

    std::unique_ptr<sim_segment> segment_;
    int64_t now_us_ = 1000000;
};
