// The segment's datagram handling: addressing, working counters, the frame's way back, and the
// frames it must not answer.
#include <gtest/gtest.h>

#include <random>

#include "sim_frames.h"

namespace {

using SegmentAddressing = SegmentTest;

// Identity bytes 0x0000-0x0009 of the default model.
const std::vector<uint8_t> IDENTITY = {0x11, 0x00, 0x03, 0x00, 0x08, 0x08, 0x08, 0x0F, 0xFC, 0x01};

TEST_F(SegmentAddressing, BroadcastReadCountsEverySlaveAndReturnsIdentity) {
    // A fresh chain for each length. Every slave holds the same identity, so the ORed bytes equal
    // one slave's, while the working counter and ADP each rise by one per slave; with 7 slaves
    // both end at 7.
    for (int slaves : {1, 2, 3, 7}) {
        make(slaves);
        const test_datagram r = one({ECAT_CMD_BRD, 0x0000, 0x0000, std::vector<uint8_t>(10, 0)});
        EXPECT_EQ(r.wkc, slaves);
        EXPECT_EQ(r.data, IDENTITY);
        EXPECT_EQ(r.adp, slaves) << "every slave increments ADP of a broadcast";
    }
}

TEST_F(SegmentAddressing, BroadcastReadOrsTheSlavesBytes) {
    make(3);
    // Distinct bit patterns in process RAM 0x1000 of each slave.
    const uint8_t patterns[3][2] = {{0x01, 0x10}, {0x02, 0x00}, {0x80, 0x04}};
    for (int k = 1; k <= 3; ++k) {
        // slave_adp(k) gives position k the ADP 1-k, which reaches zero at the k-th slave.
        apwr(k, 0x1000, {patterns[k - 1][0], patterns[k - 1][1]});
    }
    const test_datagram r = one({ECAT_CMD_BRD, 0, 0x1000, {0x00, 0x00}});
    EXPECT_EQ(r.wkc, 3);
    // Byte-wise OR of the three patterns: 0x01|0x02|0x80 = 0x83 and 0x10|0x00|0x04 = 0x14.
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0x83, 0x14}));
    // The datagram's own bits are kept too (OR, not replace).
    const test_datagram r2 = one({ECAT_CMD_BRD, 0, 0x1000, {0x40, 0x00}});
    // 0x40 | 0x83 = 0xC3; the second byte is unchanged at 0x14.
    EXPECT_EQ(r2.data, (std::vector<uint8_t>{0xC3, 0x14}));
}

TEST_F(SegmentAddressing, AutoIncrementReachesExactlyTheKthSlave) {
    const int slaves = 4;
    for (int target = 1; target <= slaves; ++target) {
        // Rebuilt for every target, so a marker from an earlier target cannot show up.
        make(slaves);
        const uint8_t marker = static_cast<uint8_t>(0xA0 + target);
        const test_datagram w = apwr(target, 0x1004, {marker});
        EXPECT_EQ(w.wkc, 1);
        // ADP starts at 1-target and gains one at each slave. For target 2 it starts at 0xFFFF and
        // ends at 0xFFFF+4, which wraps to 0x0003.
        EXPECT_EQ(w.adp, static_cast<uint16_t>(slave_adp(target) + slaves));
        for (int k = 1; k <= slaves; ++k) {
            // Checked both in the model and by a frame read, so the write and the read path agree.
            EXPECT_EQ(segment_->slave(k).reg8(0x1004), k == target ? marker : 0)
                << "target " << target << " slave " << k;
            const test_datagram r = aprd(k, 0x1004, 1);
            EXPECT_EQ(r.wkc, 1);
            EXPECT_EQ(r.data[0], k == target ? marker : 0);
        }
    }
}

TEST_F(SegmentAddressing, PositionBeyondTheChainIsNotProcessed) {
    make(2);
    // With two slaves, slave_adp(3) = 0xFFFE is still 0xFFFF when it leaves the chain, so it never
    // hits zero. The read comes back with its zeros and a zero count, and the write changes no
    // slave.
    const test_datagram r = aprd(3, 0x0000, 2);
    EXPECT_EQ(r.wkc, 0);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(apwr(3, 0x1000, {0x55}).wkc, 0);
    EXPECT_EQ(segment_->slave(1).reg8(0x1000), 0);
    EXPECT_EQ(segment_->slave(2).reg8(0x1000), 0);
}

TEST_F(SegmentAddressing, ConfiguredAddressUsesRegister0x0010AndAliasWhenEnabled) {
    make(3);
    for (int k = 1; k <= 3; ++k)
        apwr(k, 0x0010, le16(static_cast<uint16_t>(0x1000 + k)));
    const test_datagram r = one({ECAT_CMD_FPRD, 0x1002, 0x0010, {0, 0}});
    EXPECT_EQ(r.wkc, 1);
    EXPECT_EQ(r.data, le16(0x1002));
    EXPECT_EQ(r.adp, 0x1002) << "configured addressing leaves ADP alone";
    EXPECT_EQ(one({ECAT_CMD_FPWR, 0x1003, 0x1000, {0x77}}).wkc, 1);
    EXPECT_EQ(segment_->slave(3).reg8(0x1000), 0x77);
    EXPECT_EQ(segment_->slave(2).reg8(0x1000), 0x00);
    // No slave holds 0x4242, so nothing counts.
    EXPECT_EQ(one({ECAT_CMD_FPRD, 0x4242, 0x0000, {0}}).wkc, 0);
}

TEST_F(SegmentAddressing, BroadcastWriteWritesEverySlave) {
    make(3);
    // Little-endian: 0x5A lands at 0x1010 and 0xA5 at 0x1011, which reads back as the word 0xA55A.
    const test_datagram r = one({ECAT_CMD_BWR, 0, 0x1010, {0x5A, 0xA5}});
    EXPECT_EQ(r.wkc, 3);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(segment_->slave(k).reg16(0x1010), 0xA55A);
}

TEST_F(SegmentAddressing, ReadWriteCommandsCountThreeAndSwapData) {
    make(2);
    apwr(2, 0x1000, {0x11});
    const test_datagram r = one({ECAT_CMD_APRW, slave_adp(2), 0x1000, {0x22}});
    // Each addressed slave counts 1 for the read and 2 for the write, so the total is 3.
    EXPECT_EQ(r.wkc, 3);
    EXPECT_EQ(r.data[0], 0x11) << "old content returns";
    EXPECT_EQ(segment_->slave(2).reg8(0x1000), 0x22);

    const test_datagram b = one({ECAT_CMD_BRW, 0, 0x1000, {0x04}});
    // Two slaves at 3 each give 6. Each slave writes the data as it arrives and ORs its old byte
    // into it: slave 1 passes 0x04 on, and slave 2 adds its 0x22.
    EXPECT_EQ(b.wkc, 6);
    EXPECT_EQ(b.data[0], 0x04 | 0x22);
    EXPECT_EQ(segment_->slave(1).reg8(0x1000), 0x04);
    EXPECT_EQ(segment_->slave(2).reg8(0x1000), 0x04);
}

TEST_F(SegmentAddressing, ReadMultipleWriteCopiesOneSlaveIntoTheOthers) {
    make(3);
    apwr(2, 0x1000, {0x3C});
    const test_datagram r = one({ECAT_CMD_ARMW, slave_adp(2), 0x1000, {0x00}});
    // One read at slave 2 plus one write each at slaves 1 and 3 gives 3.
    EXPECT_EQ(r.wkc, 3);
    EXPECT_EQ(r.data[0], 0x3C);
    // Slave 1 wrote the datagram before slave 2 read into it; slave 3 got slave 2's value.
    EXPECT_EQ(segment_->slave(1).reg8(0x1000), 0x00);
    EXPECT_EQ(segment_->slave(3).reg8(0x1000), 0x3C);
}

TEST_F(SegmentAddressing, LogicalAndNopCommandsPassUnchanged) {
    make(2);
    // Includes a command code with no named constant; every one of these must come back with a
    // zero count and its data unchanged, and must not touch slave memory.
    for (uint8_t command : std::initializer_list<uint8_t>{ECAT_CMD_NOP, ECAT_CMD_LRD, ECAT_CMD_LWR,
                                                          ECAT_CMD_LRW, 15}) {
        const test_datagram r = one({command, 0, 0x1000, {0xAB, 0xCD}});
        EXPECT_EQ(r.wkc, 0) << int(command);
        EXPECT_EQ(r.data, (std::vector<uint8_t>{0xAB, 0xCD})) << int(command);
    }
    EXPECT_EQ(segment_->slave(1).reg16(0x1000), 0);
}

TEST_F(SegmentAddressing, EveryDatagramOfAFrameIsProcessed) {
    make(2);
    // Datagrams run in order within one frame, so the first one's write is visible to the second.
    // The BRD ORs slave 1's 0 with slave 2's 0x99, and the third reads the first identity byte,
    // 0x11.
    const auto r = exchange({{ECAT_CMD_APWR, slave_adp(2), 0x1000, {0x99}},
                             {ECAT_CMD_BRD, 0, 0x1000, {0x00}},
                             {ECAT_CMD_APRD, slave_adp(1), 0x0000, {0x00}}});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].wkc, 1);
    EXPECT_EQ(r[1].wkc, 2);
    EXPECT_EQ(r[1].data[0], 0x99);
    EXPECT_EQ(r[2].data[0], 0x11);
}

TEST_F(SegmentAddressing, IdentityRegistersAreReadOnly) {
    make(1);
    // The write is counted, yet the identity bytes stay as they were.
    EXPECT_EQ(apwr(1, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).wkc, 1);
    EXPECT_EQ(aprd(1, 0x0000, 10).data, IDENTITY);
}

TEST_F(SegmentAddressing, AlStatusFollowsARequestedState) {
    make(1);
    EXPECT_EQ(aprd(1, 0x0130, 2).data, le16(0x0001));
    // A valid requested state is taken over at once.
    apwr(1, 0x0120, le16(0x0002));
    EXPECT_EQ(aprd(1, 0x0130, 2).data, le16(0x0002));
    apwr(1, 0x0120, le16(0x0007));  // no such state
    // An unknown request keeps state 2 with bit 0x10 added, and 0x0134 then holds 0x0011.
    EXPECT_EQ(aprd(1, 0x0130, 2).data, le16(0x0012));
    EXPECT_EQ(aprd(1, 0x0134, 2).data, le16(0x0011));
}

// --- The frame as a whole ---

TEST_F(SegmentAddressing, ReturningFrameIsMarkedAndKeepsItsLength) {
    make(1);
    // Header 16 bytes plus a datagram of 10+2+2 bytes gives 30; bytes 30 to 59 are padding.
    std::vector<uint8_t> frame = build_frame({{ECAT_CMD_BRD, 0, 0, {0, 0}}}, 60);
    ASSERT_EQ(frame.size(), 60u);
    ASSERT_EQ(segment_->process(frame.data(), 60, now_us_), sim_outcome::reply);
    EXPECT_EQ(frame[6], 0x03) << "bit 1 of the first source-address byte";
    for (int i = 7; i < 12; ++i)
        EXPECT_EQ(frame[i], 0x01);
    // The parser stops at the EtherCAT length field, so the padding is never read.
    EXPECT_EQ(parse_frame(frame)[0].wkc, 1) << "padding does not confuse the parser";
    for (size_t i = 30; i < 60; ++i)
        EXPECT_EQ(frame[i], 0) << "padding untouched at " << i;
}

TEST_F(SegmentAddressing, NonEtherCatFramesGetNoReply) {
    make(1);
    struct bad_case {
        const char* what;
        std::vector<uint8_t> frame;
    };
    // A changed EtherType, a type 2 in the high nibble of byte 15, and a frame shorter than the
    // 16-byte header. Each must be ignored, left byte-for-byte unchanged and counted.
    std::vector<uint8_t> ipv4 = build_frame({{ECAT_CMD_BRD, 0, 0, {0, 0}}});
    ipv4[12] = 0x08;
    ipv4[13] = 0x00;
    std::vector<uint8_t> type2 = build_frame({{ECAT_CMD_BRD, 0, 0, {0, 0}}});
    type2[15] = static_cast<uint8_t>((type2[15] & 0x0F) | 0x20);
    std::vector<uint8_t> short_frame(15, 0);
    short_frame[12] = 0x88;
    short_frame[13] = 0xA4;
    for (auto& c :
         std::vector<bad_case>{{"IPv4", ipv4}, {"type 2", type2}, {"15 bytes", short_frame}}) {
        const std::vector<uint8_t> before = c.frame;
        EXPECT_EQ(segment_->process(c.frame.data(), static_cast<int>(c.frame.size()), now_us_),
                  sim_outcome::ignored)
            << c.what;
        EXPECT_EQ(c.frame, before) << c.what;
    }
    EXPECT_EQ(segment_->counters().frames_ignored, 3u);
}

TEST_F(SegmentAddressing, LengthFieldsBeyondTheFrameDestroyIt) {
    make(1);
    struct malformed_case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    };
    const malformed_case cases[] = {
        {"EtherCAT length past the end",
         [](std::vector<uint8_t>& f) {
             // Length 0x7FF, far beyond the frame's 30 bytes.
             f[14] = 0xFF;
             f[15] = 0x17;
         }},
        {"datagram length past the EtherCAT length", [](std::vector<uint8_t>& f) { f[22] = 0x40; }},
        {"more bit without a next datagram", [](std::vector<uint8_t>& f) { f[23] |= 0x80; }},
        {"EtherCAT length too short for a datagram",
         [](std::vector<uint8_t>& f) {
             // 4 bytes cannot hold the 12 bytes of datagram header and counter.
             f[14] = 4;
             f[15] = 0x10;
         }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> frame = build_frame({{ECAT_CMD_APWR, 0, 0x1000, {0x12, 0x34}}});
        c.spoil(frame);
        // Each broken frame is lost rather than answered or ignored, and none of them writes slave
        // memory.
        EXPECT_EQ(segment_->process(frame.data(), static_cast<int>(frame.size()), now_us_),
                  sim_outcome::lost)
            << c.what;
    }
    EXPECT_EQ(segment_->slave(1).reg16(0x1000), 0) << "a destroyed frame writes nothing";
}

TEST_F(SegmentAddressing, ArbitraryBytesNeverCrash) {
    make(3);
    // A fixed seed makes the 20000 frames of up to 199 bytes the same on every run.
    std::mt19937 random(12345);
    std::vector<uint8_t> frame;
    for (int round = 0; round < 20000; ++round) {
        const size_t length = random() % 200;
        frame.assign(length, 0);
        for (auto& b : frame)
            b = static_cast<uint8_t>(random());
        if (length >= 16 && (round % 2) == 0) {  // mostly-valid EtherCAT headers reach deeper
            frame[12] = 0x88;
            frame[13] = 0xA4;
            // Even rounds keep EtherType 0x88A4 and type 1, while the random low three bits of
            // byte 15 let the length field reach 0x7FF.
            frame[15] = static_cast<uint8_t>(0x10 | (frame[15] & 0x07));
        }
        // Exact-size heap copy, so that the address sanitizer sees any overrun.
        auto exact = std::make_unique<uint8_t[]>(length);
        std::copy(frame.begin(), frame.end(), exact.get());
        // A zero length passes a null pointer, which process must also survive.
        segment_->process(length == 0 ? nullptr : exact.get(), static_cast<int>(length), now_us_);
        now_us_ += 17;
    }
    // frames_seen counts every frame passed in, including ignored and lost ones and the empty
    // ones.
    EXPECT_EQ(segment_->counters().frames_seen, 20000u);
}

}  // namespace
