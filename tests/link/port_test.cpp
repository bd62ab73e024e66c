// The port: slot order, reply routing and stashing, foreign frames, length checks, open/close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ecat_port.h"
#include "link_fixture.h"

namespace {

using PortTest = LinkTest;

// Reservation starts after previous_index, which begins at 0. Freeing each slot straight away
// means only the turn decides: 1 through 15, then a wrap to 0, then 1 again.
TEST_F(PortTest, SlotsAreHandedOutFromOneInTurnAndWrapToZero) {
    std::vector<int> order;
    for (int i = 0; i < 17; ++i) {
        const int index = ecat_port_reserve_slot(*port_);
        order.push_back(index);
        EXPECT_EQ(port_->states[index], SLOT_RESERVED);
        ecat_port_set_slot_state(*port_, index, SLOT_FREE);
    }
    const std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1};
    EXPECT_EQ(order, expected);
}

// Slots in states SENT and STASHED are both skipped, so 3 is handed out. With all 16 busy the
// result is −1, and previous_index keeps 3.
TEST_F(PortTest, ReservationSkipsBusySlotsAndRefusesWhenNoneIsFree) {
    port_->states[1] = SLOT_SENT;
    port_->states[2] = SLOT_STASHED;
    EXPECT_EQ(ecat_port_reserve_slot(*port_), 3);
    for (int i = 0; i < 16; ++i) port_->states[i] = SLOT_SENT;
    EXPECT_EQ(ecat_port_reserve_slot(*port_), -1);
    EXPECT_EQ(port_->previous_index, 3);  // a refusal changes nothing
}

// A broadcast destination, a source of six 0x01 bytes and EtherType 0x88A4 are expected in every
// slot's first 14 bytes.
TEST_F(PortTest, EthernetHeaderIsWrittenIntoEverySlotAtOpen) {
    const uint8_t expected[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                  0x01, 0x01, 0x01, 0x01, 0x01, 0x88, 0xA4};
    for (const auto& frame : port_->request_frames) {
        EXPECT_EQ(0, std::memcmp(frame, expected, 14));
    }
}

TEST_F(PortTest, ReplyForPolledSlotIsStoredAndItsWkcReturned) {
    mark_sent(3);
    wire_->queue(fake_reply(request(3), 0x0102, {0xAB, 0xCD}));
    EXPECT_EQ(ecat_port_input(*port_, 3), 0x0102);
    EXPECT_EQ(port_->states[3], SLOT_DONE);
    // Reply slots hold the frame without its Ethernet header. Slot offset 12 is frame offset 26,
    // the first data byte after the 2-byte EtherCAT header and the 10-byte datagram header.
    EXPECT_EQ(port_->reply_slots[3][12], 0xAB);
    EXPECT_EQ(port_->reply_slots[3][13], 0xCD);
}

TEST_F(PortTest, WkcZeroAndAllBitsSetAreValidReplies) {
    // The WKC is returned exactly as received, including 0 and 0xFFFF, and the slot becomes DONE
    // each time.
    for (const uint16_t wkc : {uint16_t{0}, uint16_t{0x8001}, uint16_t{0xFFFF}}) {
        mark_sent(4);
        wire_->queue(fake_reply(request(4), wkc));
        EXPECT_EQ(ecat_port_input(*port_, 4), wkc);
        EXPECT_EQ(port_->states[4], SLOT_DONE);
    }
}

// A reply for slot 5 while polling 3 is stashed, and 3 stays SENT. Polling 5 afterwards takes the
// stash without another adapter read.
TEST_F(PortTest, ReplyOfAnotherSentSlotIsStashedAndCollectedWithoutReadingTheAdapter) {
    mark_sent(3);
    mark_sent(5, 4);
    wire_->queue(fake_reply(request(5, 4), 7, {1, 2, 3, 4}));
    EXPECT_EQ(ecat_port_input(*port_, 3), ECAT_FOREIGN_FRAME);
    EXPECT_EQ(port_->states[5], SLOT_STASHED);
    EXPECT_EQ(port_->states[3], SLOT_SENT);
    const int reads_before = wire_->receive_calls;
    EXPECT_EQ(ecat_port_input(*port_, 5), 7);
    EXPECT_EQ(wire_->receive_calls, reads_before);
    EXPECT_EQ(port_->states[5], SLOT_DONE);
    // The fourth of slot 5's data bytes.
    EXPECT_EQ(port_->reply_slots[5][12 + 3], 4);
}

TEST_F(PortTest, ForeignPacketsChangeNoSlot) {
    struct foreign_case {
        const char* what;
        std::vector<uint8_t> packet;
    };
    auto other_type = fake_reply(request(3), 1);
    other_type[12] = 0x08;
    other_type[13] = 0x00;
    auto bad_index = fake_reply(request(3), 1);
    bad_index[17] = 20;
    const foreign_case cases[] = {
        {"EtherType 0x0800", other_type},
        {"index 20", bad_index},
        {"index of a free slot", fake_reply(request(9), 1)},
        {"index of a reserved slot", fake_reply(request(10), 1)},
        {"too short to hold a datagram", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 1, 1, 1, 1, 0x88, 0xA4, 0x0E, 0x10}},
    };
    for (const auto& c : cases) {
        // Each case restores the same slot states and then compares all 16 afterwards, so no case
        // leaves a trace in any slot.
        mark_sent(3);
        port_->states[9] = SLOT_FREE;
        port_->states[10] = SLOT_RESERVED;
        slot_state before[16];
        std::copy(std::begin(port_->states), std::end(port_->states), before);
        wire_->queue(c.packet);
        EXPECT_EQ(ecat_port_input(*port_, 3), ECAT_FOREIGN_FRAME) << c.what;
        EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(port_->states))) << c.what;
    }
}

// Both an empty wire and a failed read give ECAT_NO_REPLY and leave the slot SENT, ready to be
// polled again.
TEST_F(PortTest, NothingReceivedOrReceiveErrorIsNoReply) {
    mark_sent(2);
    EXPECT_EQ(ecat_port_input(*port_, 2), ECAT_NO_REPLY);
    wire_->inbox.push_back({{}, 0, true});
    EXPECT_EQ(ecat_port_input(*port_, 2), ECAT_NO_REPLY);
    EXPECT_EQ(port_->states[2], SLOT_SENT);
}

TEST_F(PortTest, LengthFieldPlacingTheWkcOutsideTheSlotIsForeign) {
    mark_sent(3);
    auto reply = fake_reply(request(3), 1);
    reply[14] = 0xFF;  // length 0xFFF: WKC would lie at slot offset 4095
    reply[15] = 0x1F;
    wire_->queue(reply);
    // Even with the right index and EtherType, the out-of-range length makes the frame foreign and
    // leaves slot 3 unchanged.
    EXPECT_EQ(ecat_port_input(*port_, 3), ECAT_FOREIGN_FRAME);
    EXPECT_EQ(port_->states[3], SLOT_SENT);
}

TEST_F(PortTest, LengthFieldPlacingTheWkcBeyondTheReceivedBytesIsForeign) {
    mark_sent(3);
    auto reply = fake_reply(request(3), 1);
    reply[14] = 0x40;  // claims 64 bytes of datagram; the packet holds 16
    wire_->queue(reply);
    EXPECT_EQ(ecat_port_input(*port_, 3), ECAT_FOREIGN_FRAME);
}

TEST_F(PortTest, PacketLengthIsCappedByCapturedLengthAndBuffer) {
    // A packet claiming 4000 bytes on the wire, of which 1600 were captured: 1518 are taken.
    mark_sent(3);
    // The 1600 captured bytes are cut to 1518, the buffer size, even though the wire length says
    // 4000.
    auto big = fake_reply(request(3), 5);
    big.resize(1600, 0xEE);
    wire_->queue(big, 4000);
    EXPECT_EQ(ecat_port_input(*port_, 3), 5);
    EXPECT_EQ(port_->input_length, 1518);
    // A packet claiming more on the wire than was captured: only the captured bytes count.
    mark_sent(3);
    wire_->queue(fake_reply(request(3), 6), 1500);
    EXPECT_EQ(ecat_port_input(*port_, 3), 6);
    // 28 + 2 data bytes. Byte 30 reads zero, so the bytes of the earlier 1518-byte packet were
    // cleared rather than left behind.
    EXPECT_EQ(port_->input_length, 30);
    EXPECT_EQ(port_->input_frame[30], 0);  // nothing of the earlier, longer packet remains
}

// Even with a deadline already passed, the adapter is read once before giving up.
TEST_F(PortTest, WaitWithPassedDeadlinePollsExactlyOnce) {
    mark_sent(1);
    const ecat_stamp past{0, 0};
    EXPECT_EQ(ecat_port_wait_reply(*port_, 1, past), ECAT_NO_REPLY);
    EXPECT_EQ(wire_->receive_calls, 1);
}

TEST_F(PortTest, WaitReturnsLastPollResultOnExpiry) {
    mark_sent(1);
    ecat_stamp deadline;
    ecat_deadline_set(deadline, 50);
    auto other = fake_reply(request(1), 1);
    other[12] = 0x08;
    wire_->responder = nullptr;
    // Only foreign frames arrive before the 50 µs deadline. The wait returns the last poll's
    // result, ECAT_FOREIGN_FRAME, not ECAT_NO_REPLY.
    for (int i = 0; i < 200; ++i) wire_->queue(other);  // only foreign packets arrive
    EXPECT_EQ(ecat_port_wait_reply(*port_, 1, deadline), ECAT_FOREIGN_FRAME);
}

// A failed send still returns −1 with the slot marked SENT, and the wire received exactly
// request_lengths bytes, 30.
TEST_F(PortTest, OutputMarksSlotSentEvenWhenTheSendFails) {
    const int index = ecat_port_reserve_slot(*port_);
    port_->request_lengths[index] = 30;
    wire_->fail_sends = true;
    EXPECT_EQ(ecat_port_output(*port_, index), -1);
    EXPECT_EQ(port_->states[index], SLOT_SENT);
    ASSERT_EQ(wire_->sent.size(), 1u);
    EXPECT_EQ(wire_->sent[0].size(), 30u);
}

// Closing a closed port again returns 0, and fetching from it yields nothing.
TEST_F(PortTest, CloseReleasesTheDeviceAndClosingAgainDoesNothing) {
    EXPECT_TRUE(ecat_port_is_open(*port_));
    EXPECT_EQ(ecat_port_close(*port_), 0);
    EXPECT_FALSE(ecat_port_is_open(*port_));
    EXPECT_EQ(ecat_port_close(*port_), 0);
    EXPECT_FALSE(ecat_port_fetch_packet(*port_));
}

TEST(PortOpen, UnknownAdapterPrintsItsNameAndLeavesThePortClosed) {
    auto port = std::make_unique<ecat_port>();
    port->states[4] = SLOT_SENT;
    testing::internal::CaptureStdout();
    // Opening an unknown name returns 0 and prints exactly this line. Slot states are reset even
    // though the open failed, so slot 4 becomes FREE again.
    EXPECT_EQ(ecat_port_open(*port, "quorvel-no-such-adapter"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "interface quorvel-no-such-adapter could not open with pcap\n");
    EXPECT_FALSE(ecat_port_is_open(*port));
    EXPECT_EQ(port->states[4], SLOT_FREE);
}

TEST(PortOpen, RegisteredBackendIsAskedBeforeLibpcap) {
    // Static so that the capture-less open callback can reach the wire.
    static std::shared_ptr<fake_wire> wire;
    wire = std::make_shared<fake_wire>();
    capture_backend backend;
    // A backend whose accepts matches the name opens the device instead of libpcap.
    backend.accepts = [](std::string_view name) { return name == "fake0"; };
    backend.open = [](std::string_view, std::string&) -> std::unique_ptr<capture_device> {
        return std::make_unique<fake_capture>(wire);
    };
    capture_register_backend(backend);
    auto port = std::make_unique<ecat_port>();
    EXPECT_EQ(ecat_port_open(*port, "fake0"), 1);
    EXPECT_TRUE(ecat_port_is_open(*port));
    ecat_port_close(*port);
    // Unregistering keeps the fake0 backend out of the tests that follow.
    capture_unregister_backend(backend.accepts);
}

}  // namespace
