// Datagram transactions: frame bytes, zeros for reads, resend counts, WKC handling, slot release.
#include <gtest/gtest.h>

#include "ecat_transaction.h"
#include "link_fixture.h"

namespace {

using TransactionTest = LinkTest;

TEST_F(TransactionTest, ApwrOfTwoBytesIsThirtyBytesWithHeader100E) {
    const uint8_t data[2] = {0x34, 0x12};
    ecat_autoinc_write(*port_, 0xFFFF, 0x0508, 2, data, 2000);
    // The frame is 14 bytes of Ethernet header, 2 of EtherCAT header, 10 of datagram header, 2
    // data bytes and a 2-byte WKC: 14 + 2 + 10 + 2 + 2 = 30.
    ASSERT_FALSE(wire_->sent.empty());
    // The position address and offset go out little-endian, so 0xFFFF is FF FF and 0x0508 is 08
    // 05. Frames of this length carry 0x88A4, the EtherCAT EtherType, after the two MAC addresses.
    const std::vector<uint8_t> expected{
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x88, 0xA4,
        0x0E, 0x10,              // EtherCAT header: n + 12 = 14, type 1
        0x02, 0x01,              // APWR, index 1 (the first slot after open)
        0xFF, 0xFF, 0x08, 0x05,  // ADP, ADO
        0x02, 0x00, 0x00, 0x00,  // length, IRQ
        0x34, 0x12,              // data
        0x00, 0x00};             // WKC
    EXPECT_EQ(wire_->sent[0], expected);
}

// 8 data bytes give 14 + 2 + 10 + 8 + 2 = 36 bytes. The header's low byte is 8 + 12 = 20 = 0x14,
// and byte 22 is the low byte of the datagram's length field.
TEST_F(TransactionTest, FrameOfEightBytesIs36BytesLong) {
    uint8_t buffer[8] = {};
    ecat_autoinc_read(*port_, 0, 0x0508, 8, buffer, 2000);
    ASSERT_FALSE(wire_->sent.empty());
    EXPECT_EQ(wire_->sent[0].size(), 36u);
    EXPECT_EQ(wire_->sent[0][14], 0x14);
    EXPECT_EQ(wire_->sent[0][15], 0x10);
    EXPECT_EQ(wire_->sent[0][22], 8);
}

// Bytes 26 and 29 are the first and last of the 4 data bytes (26 = 14 + 2 + 10). The buffer's old
// contents must not reach the wire for either read command.
TEST_F(TransactionTest, ReadsSendZerosWhateverTheBufferHolds) {
    uint8_t buffer[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ecat_autoinc_read(*port_, 0, 0x0000, 4, buffer, 2000);
    ecat_broadcast_read(*port_, 0, 0x0000, 4, buffer, 2000);
    ASSERT_GE(wire_->sent.size(), 2u);
    for (const auto& frame : wire_->sent) {
        EXPECT_EQ(frame[26], 0);
        EXPECT_EQ(frame[29], 0);
    }
    // Byte 16 is the first byte of the datagram header, the command.
    EXPECT_EQ(wire_->sent.front()[16], ECAT_CMD_APRD);
    EXPECT_EQ(wire_->sent.back()[16], ECAT_CMD_BRD);
}

// Commands 0, 1, 4, 7 and 10 are the ones whose data go out zeroed. Every other value copies the
// data, so byte 26 holds the first data byte, 7. The length is 14 + 2 + 10 + 3 + 2 = 31 for every
// command.
TEST_F(TransactionTest, BuildDatagramZeroesDataOnlyForReadCommands) {
    const uint8_t data[3] = {7, 8, 9};
    for (int command = 0; command < 16; ++command) {
        // Slot 2's buffer is rebuilt in place on each pass, so each build must overwrite the data
        // bytes the previous command left there.
        ecat_build_datagram(*port_, port_->request_frames[2], static_cast<uint8_t>(command), 2, 0, 0, 3,
                            data);
        const bool zeros = command == 0 || command == 1 || command == 4 || command == 7 || command == 10;
        EXPECT_EQ(port_->request_frames[2][26], zeros ? 0 : 7) << "command " << command;
        EXPECT_EQ(port_->request_lengths[2], 31);
    }
}

// The return value is the reply's WKC. With WKC 0 the caller's buffer keeps its bytes, and the
// reply still ends the transaction without a resend.
TEST_F(TransactionTest, ReplyDataIsCopiedOnlyForPositiveWkc) {
    struct copy_case {
        uint16_t wkc;
        bool copied;
    };
    for (const auto c : {copy_case{1, true}, copy_case{3, true}, copy_case{0, false}}) {
        wire_->responder = [c](const fake_wire::frame& request, fake_wire& wire) {
            wire.queue(fake_reply(request, c.wkc, {0x11, 0x22}));
        };
        uint8_t buffer[2] = {0xAA, 0xBB};
        const size_t sends_before = wire_->sent.size();
        EXPECT_EQ(ecat_autoinc_read(*port_, 0, 0x0130, 2, buffer, 20000), c.wkc);
        EXPECT_EQ(buffer[0], c.copied ? 0x11 : 0xAA);
        EXPECT_EQ(wire_->sent.size() - sends_before, 1u);  // WKC 0 is not resent
    }
}

// The number of sends is the timeout divided by 2000 µs, at least one: 6000 gives 3, 20000 gives
// 10, 4000 gives 2 and 500 still gives 1. On ECAT_NO_REPLY the buffer is untouched and every slot
// is back to SLOT_FREE.
TEST_F(TransactionTest, TriesWithoutReplyFollowTheTimeout) {
    const struct {
        int timeout_us;
        size_t tries;
    } cases[] = {{2000, 1}, {6000, 3}, {20000, 10}, {500, 1}, {4000, 2}};
    for (const auto& c : cases) {
        wire_->sent.clear();
        uint8_t buffer[2] = {0x5A, 0x5A};
        EXPECT_EQ(ecat_autoinc_read(*port_, 0, 0x0502, 2, buffer, c.timeout_us), ECAT_NO_REPLY);
        EXPECT_EQ(wire_->sent.size(), c.tries) << "timeout " << c.timeout_us;
        EXPECT_EQ(buffer[0], 0x5A);
    }
    for (const auto state : port_->states) EXPECT_EQ(state, SLOT_FREE);
}

// A zero or negative timeout still sends once and polls the device exactly once; a null buffer is
// accepted for a read.
TEST_F(TransactionTest, TimeoutOfZeroOrLessMakesOneTryWithOnePoll) {
    for (const int timeout : {0, -5}) {
        wire_->sent.clear();
        wire_->receive_calls = 0;
        EXPECT_EQ(ecat_broadcast_read(*port_, 0, 0, 4, nullptr, timeout), ECAT_NO_REPLY);
        EXPECT_EQ(wire_->sent.size(), 1u);
        EXPECT_EQ(wire_->receive_calls, 1);
    }
}

// The responder stays silent for the first send, so the first try times out. The 6000 µs budget
// allows 3 tries, and the second gets WKC 1; the resend repeats the same bytes, index included,
// instead of claiming a new slot.
TEST_F(TransactionTest, LostFirstReplyIsRecoveredByTheResend) {
    int sends = 0;
    wire_->responder = [&sends](const fake_wire::frame& request, fake_wire& wire) {
        if (++sends >= 2) wire.queue(fake_reply(request, 1));
    };
    EXPECT_EQ(ecat_autoinc_write(*port_, 0, 0x0500, 1, "\x02", 6000), 1);
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(wire_->sent[0], wire_->sent[1]);  // the same frame, same index
}

// Every queued reply carries index 20, which no transaction here has claimed. The 3000 copies
// outlast the 2000 µs wait, so the last poll still sees a foreign frame and that result is
// returned instead of ECAT_NO_REPLY.
TEST_F(TransactionTest, LastForeignPollGivesForeignFrameResult) {
    wire_->responder = [](const fake_wire::frame& request, fake_wire& wire) {
        auto other = fake_reply(request, 1);
        other[17] = 20;
        for (int i = 0; i < 3000; ++i) wire.queue(other);
    };
    EXPECT_EQ(ecat_autoinc_read(*port_, 0, 0x0502, 2, nullptr, 2000), ECAT_FOREIGN_FRAME);
}

// Indexes run modulo 16: the first transaction after open takes 1, the 15th takes 15, the 16th 0
// and the 17th 1 again. Each completed transaction must therefore free its slot.
TEST_F(TransactionTest, ConsecutiveTransactionsUseConsecutiveSlots) {
    wire_->responder = [](const fake_wire::frame& request, fake_wire& wire) {
        wire.queue(fake_reply(request, 1));
    };
    std::vector<int> indexes;
    for (int i = 0; i < 17; ++i) {
        ecat_autoinc_write(*port_, 0, 0x0500, 1, "\x00", 2000);
        indexes.push_back(wire_->sent.back()[17]);
    }
    EXPECT_EQ(indexes.front(), 1);
    EXPECT_EQ(indexes[14], 15);
    EXPECT_EQ(indexes[15], 0);
    EXPECT_EQ(indexes[16], 1);
}

TEST_F(TransactionTest, LateReplyOfAnEarlierTransactionIsNotTakenForTheCurrentOne) {
    // The first transaction's reply arrives only after its slot was freed; the next transaction
    // (another index) must not accept it.
    int sends = 0;
    // With 2000 µs the first read gets one unanswered try. The second read's first send queues a
    // reply with index 1 and WKC 9, which must be ignored, and its resend (sends == 3) gets the
    // real reply with WKC 1.
    wire_->responder = [&sends](const fake_wire::frame& request, fake_wire& wire) {
        ++sends;
        if (sends == 2) {
            auto late = request;
            late[17] = 1;  // the first transaction's index
            wire.queue(fake_reply(late, 9));
        }
        if (sends == 3) wire.queue(fake_reply(request, 1));
    };
    EXPECT_EQ(ecat_autoinc_read(*port_, 0, 0x0502, 2, nullptr, 2000), ECAT_NO_REPLY);
    EXPECT_EQ(ecat_autoinc_read(*port_, 0, 0x0502, 2, nullptr, 6000), 1);
}

TEST_F(TransactionTest, NoFreeSlotMeansNoReplyWithoutSending) {
    // With every slot marked SLOT_SENT no index can be claimed, so the call gives up before
    // putting anything on the wire.
    for (auto& state : port_->states) state = SLOT_SENT;
    EXPECT_EQ(ecat_broadcast_read(*port_, 0, 0, 4, nullptr, 2000), ECAT_NO_REPLY);
    EXPECT_TRUE(wire_->sent.empty());
}

// The overloads without a port argument act on ecat_link_context.link_port. The test opens that
// shared port itself on a fake capture, under a virtual clock set through the guard.
TEST(TransactionContext, ContextFormsUseTheLinkPort) {
    ecat_virtual_time time(0, 1);
    ecat_clock_source_guard guard(time);
    auto wire = std::make_shared<fake_wire>();
    wire->responder = [](const fake_wire::frame& request, fake_wire& w) {
        w.queue(fake_reply(request, 3, {1, 2, 3, 4}));
    };
    ASSERT_EQ(ecat_port_open_device(ecat_link_context.link_port, std::make_unique<fake_capture>(wire)), 1);
    uint8_t buffer[4] = {};
    EXPECT_EQ(ecat_broadcast_read(0, 0, 4, buffer, 20000), 3);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(wire->sent.size(), 1u);
    // Closed again so the shared port is not left open on this test's fake device.
    ecat_port_close(ecat_link_context.link_port);
}

}  // namespace
