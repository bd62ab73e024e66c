// The engine's frame exchange: frames of several datagrams, splitting at the payload limit,
// cycled indexes, and replies matched by index, command, address and length.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ecat_exchange.h"
#include "fake_capture.h"
#include "time_source.h"

namespace {

using frame = std::vector<uint8_t>;

// Every datagram of a frame: (offset of its header, data length, more bit).
struct parsed_datagram {
    // Offset in the frame of the datagram's 10-byte header.
    size_t offset;
    // The low 11 bits of the word at header offset 6.
    uint16_t length;
    // Bit 0x8000 of the same word: another datagram follows.
    bool more;
};

// Parsing starts at 16, after the 14-byte Ethernet header and the 2-byte EtherCAT header. Each
// datagram spans 10 header bytes, its data and a 2-byte WKC. With data lengths 2, 6 and 8, the
// offsets are 16, 30 and 48. The loop stops after a datagram without the more bit, or when fewer
// than 12 bytes remain.
std::vector<parsed_datagram> datagrams_of(const frame& f) {
    std::vector<parsed_datagram> out;
    size_t offset = 16;
    while (offset + 12 <= f.size()) {
        const uint16_t word = ecat_get_u16(f.data(), f.size(), offset + 6);
        const uint16_t length = word & 0x07FF;
        out.push_back({offset, length, (word & 0x8000) != 0});
        offset += 12 + length;
        if (!(word & 0x8000))
            break;
    }
    return out;
}

// A reply as slaves would return it: every datagram's data filled with `fill` and WKC 1;
// auto-increment positions counted up by one slave.
frame answer(const frame& request, uint8_t fill = 0xA5) {
    frame reply = request;
    // Sets 0x02 in byte 6, the first byte of the Ethernet source address, so the reply does not
    // equal the request.
    reply[6] |= 0x02;
    for (const parsed_datagram& d : datagrams_of(request)) {
        const uint8_t command = reply[d.offset];
        // Only these commands get their ADP counted up. FPRD keeps its address, so a changed FPRD
        // address is visible to the matcher.
        if (command == ECAT_CMD_APRD || command == ECAT_CMD_APWR || command == ECAT_CMD_BRD) {
            const uint16_t adp = ecat_get_u16(reply.data(), reply.size(), d.offset + 2);
            ecat_put_u16(reply.data(), reply.size(), d.offset + 2, static_cast<uint16_t>(adp + 1));
        }
        // Data starts 10 bytes into the datagram, and the WKC sits right after it.
        for (uint16_t i = 0; i < d.length; ++i)
            reply[d.offset + 10 + i] = fill;
        ecat_put_u16(reply.data(), reply.size(), d.offset + 10 + d.length, 1);
    }
    return reply;
}

class ExchangeTest : public ::testing::Test {
  protected:
    ExchangeTest()
        : wire_(std::make_shared<fake_wire>()), device_(wire_), exchange_(device_, time_) {}

    // Members are built in this declaration order. device_ takes wire_, and exchange_ takes
    // device_ and time_, so reordering them would hand unbuilt objects along.
    ecat_virtual_time time_;
    std::shared_ptr<fake_wire> wire_;
    fake_capture device_;
    ecat_exchange exchange_;
};

// add returns an id per datagram, and transact returns the number of frames sent. The frame is 16
// + 3 × 12 + 16 = 68 bytes. The header word carries the datagram bytes (52) in its low 11 bits and
// type 1 in its top nibble.
TEST_F(ExchangeTest, DatagramsShareOneFrameWithTheMoreBitOnAllButTheLast) {
    wire_->responder = [](const frame& request, fake_wire& wire) { wire.queue(answer(request)); };
    const uint8_t data[2] = {0x34, 0x12};
    const int a = exchange_.add(ECAT_CMD_APWR, 0xFFFF, 0x0508, 2, data);
    const int b = exchange_.add(ECAT_CMD_APWR, 0xFFFF, 0x0502, 6);
    const int c = exchange_.add(ECAT_CMD_APRD, 0xFFFE, 0x0502, 8);
    EXPECT_EQ(exchange_.transact(), 1);

    ASSERT_EQ(wire_->sent.size(), 1u);
    const frame& f = wire_->sent[0];
    EXPECT_EQ(f.size(), 16u + 3 * 12 + 2 + 6 + 8);
    // EtherCAT header: the datagrams' length, type 1.
    EXPECT_EQ(ecat_get_u16(f.data(), f.size(), 14), 0x1000 | (3 * 12 + 16));
    const auto parsed = datagrams_of(f);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_TRUE(parsed[0].more);
    EXPECT_TRUE(parsed[1].more);
    EXPECT_FALSE(parsed[2].more);
    for (const auto& d : parsed)
        EXPECT_EQ(f[d.offset + 1], f[parsed[0].offset + 1]);  // index
    EXPECT_EQ(f[parsed[0].offset + 10], 0x34);
    EXPECT_EQ(f[parsed[0].offset + 11], 0x12);
    // The sent frame keeps the request's ADP; only the copied reply is counted up.
    EXPECT_EQ(ecat_get_u16(f.data(), f.size(), parsed[2].offset + 2), 0xFFFE);

    for (int id : {a, b, c}) {
        EXPECT_TRUE(exchange_.replied(id));
        EXPECT_EQ(exchange_.wkc(id), 1);
    }
    // The last of c's 8 data bytes comes from the reply fill.
    EXPECT_EQ(exchange_.data(c)[7], 0xA5);
}

// 46 × 32 = 1472 fits in 1498 bytes, but 47 × 32 = 1504 does not, so 100 datagrams go out as 46,
// 46 and 8.
TEST_F(ExchangeTest, ACycleTakesAsManyFramesAsItsDatagramsNeedAndKeepsGroupsTogether) {
    wire_->responder = [](const frame& request, fake_wire& wire) { wire.queue(answer(request)); };
    // 100 datagrams of 20 data bytes: 32 bytes each, 46 per 1498-byte payload.
    for (int i = 0; i < 100; ++i)
        ASSERT_GE(exchange_.add(ECAT_CMD_APRD, 0, 0x1000, 20), 0);
    EXPECT_EQ(exchange_.transact(), 3);
    ASSERT_EQ(wire_->sent.size(), 3u);
    EXPECT_EQ(datagrams_of(wire_->sent[0]).size(), 46u);
    EXPECT_EQ(datagrams_of(wire_->sent[2]).size(), 8u);
    // 16 + 1472 = 1488 bytes, within the 1514-byte Ethernet maximum.
    EXPECT_LE(wire_->sent[0].size(), 1514u);
    // Byte 17 is the first datagram's index, right after its command at 16.
    EXPECT_NE(wire_->sent[0][17], wire_->sent[1][17]);  // each frame its own index

    // 45 small datagrams leave 58 bytes: a pair of 2 + 6 data bytes fits, a pair of 40 + 6 does
    // not and moves whole into the next frame.
    wire_->sent.clear();
    // 45 × 32 = 1440 of 1498 bytes, leaving 58.
    for (int i = 0; i < 45; ++i)
        exchange_.add(ECAT_CMD_APRD, 0, 0x1000, 20);
    // The grouped pair needs (12 + 40) + (12 + 6) = 70 bytes. That is over 58, so neither member
    // stays in the first frame, and frame two holds exactly the pair.
    exchange_.keep_together(46, 2);
    const int first = exchange_.add(ECAT_CMD_APWR, 0, 0x0508, 40);
    const int second = exchange_.add(ECAT_CMD_APWR, 0, 0x0502, 6);
    exchange_.transact();
    ASSERT_EQ(wire_->sent.size(), 2u);
    EXPECT_EQ(datagrams_of(wire_->sent[1]).size(), 2u);
    EXPECT_TRUE(exchange_.replied(first) && exchange_.replied(second));
}

// Each transaction sends one frame and the index advances by one per frame, wrapping after 255.
// Over 512 frames, every value appears exactly twice.
TEST_F(ExchangeTest, IndexesCycleThroughAll256Values) {
    wire_->responder = [](const frame& request, fake_wire& wire) { wire.queue(answer(request)); };
    std::vector<int> seen(256, 0);
    for (int i = 0; i < 512; ++i) {
        exchange_.add(ECAT_CMD_BRD, 0, 0, 2);
        exchange_.transact();
        ++seen[wire_->sent.back()[17]];
    }
    for (int count : seen)
        EXPECT_EQ(count, 2);
}

TEST_F(ExchangeTest, DataAndLengthsTooLargeAreRefused) {
    EXPECT_EQ(exchange_.add(ECAT_CMD_APRD, 0, 0, ECAT_EXCHANGE_MAX_DATA + 1), -1);
    EXPECT_GE(exchange_.add(ECAT_CMD_APRD, 0, 0, ECAT_EXCHANGE_MAX_DATA), 0);
    // Counts the first accepted add, then keeps adding until one is refused. The total accepted
    // must equal ECAT_EXCHANGE_FRAMES_MAX.
    int added = 1;
    while (exchange_.add(ECAT_CMD_APRD, 0, 0, ECAT_EXCHANGE_MAX_DATA) >= 0)
        ++added;
    EXPECT_EQ(added, ECAT_EXCHANGE_FRAMES_MAX);
}

// Received frames that must not be taken for the awaited reply, each followed by the true one.
struct rejected_case {
    // Also the test-name suffix, through the instantiation's name generator.
    std::string name;
    // Builds the bad frame from the request the exchange actually sent.
    std::function<frame(const frame& request)> make;
};

class ExchangeRejectTest : public ExchangeTest,
                           public ::testing::WithParamInterface<rejected_case> {};

// The bad frame uses fill 1 and the true reply fill 0x5A. Seeing 0x5A in both datagrams' data and
// exactly one rejected frame shows that the bad frame was dropped whole, not partly applied.
TEST_P(ExchangeRejectTest, OnlyTheMatchingReplyIsTaken) {
    const rejected_case& c = GetParam();
    wire_->responder = [&c](const frame& request, fake_wire& wire) {
        wire.queue(c.make(request));
        wire.queue(answer(request, 0x5A));
    };
    const int a = exchange_.add(ECAT_CMD_APRD, 0xFFFF, 0x0502, 8);
    const int b = exchange_.add(ECAT_CMD_FPRD, 0x1001, 0x0130, 2);
    EXPECT_EQ(exchange_.transact(), 1);
    EXPECT_EQ(exchange_.data(a)[0], 0x5A) << c.name;
    EXPECT_EQ(exchange_.data(b)[1], 0x5A) << c.name;
    EXPECT_EQ(exchange_.counters().frames_rejected, 1u) << c.name;
}

// An index past the end leaves the frame unchanged.
frame with_byte(frame f, size_t at, uint8_t value) {
    if (at < f.size())
        f[at] = value;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeRejectTest,
    ::testing::Values(
        rejected_case{"other_ethertype",
                      [](const frame& r) { return with_byte(answer(r, 1), 13, 0x00); }},
        rejected_case{"other_index",
                      [](const frame& r) {
                          frame f = answer(r, 1);
                          // The first datagram's index is at 17 and the second's at 37 (16 + 12 +
                          // 8 + 1). Both are changed so the frame stays self-consistent and only
                          // its index is wrong.
                          f[17] = static_cast<uint8_t>(f[17] + 1);
                          f[17 + 20] = f[17];
                          return f;
                      }},
        rejected_case{"other_command",
                      [](const frame& r) { return with_byte(answer(r, 1), 16, 4); }},
        rejected_case{"other_address",
                      [](const frame& r) { return with_byte(answer(r, 1), 20, 0x08); }},
        rejected_case{"other_length",
                      [](const frame& r) {
                          frame f = answer(r, 1);
                          // Byte 22 is the low byte of the first datagram's length word: 8 becomes
                          // 4. Byte 23 keeps the more bit.
                          f[22] = 4;  // and the frame keeps the more bit
                          return f;
                      }},
        rejected_case{"configured_address_changed",
                      [](const frame& r) {
                          // The second datagram starts at 16 + 20 = 36, and its ADP low byte at 38
                          // turns 0x1001 into 0x1002. answer does not count FPRD up, so only this
                          // change makes the reply differ.
                          return with_byte(answer(r, 1), 16 + 20 + 2, 0x02);  // ADP of FPRD
                      }},
        rejected_case{"truncated",
                      [](const frame& r) {
                          frame f = answer(r, 1);
                          // Cutting three bytes leaves the last datagram's WKC incomplete.
                          f.resize(f.size() - 3);
                          return f;
                      }}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExchangeTest, DuplicateAndLateRepliesAreDroppedAndMissingOnesReported) {
    // Every request's reply comes twice; the copy of cycle k's reply arrives again in cycle k+1.
    frame previous;
    // The cycle-k frames arrive in this order: a late copy of cycle k−1's reply (0x11), the reply
    // (0x22), then a duplicate (0x33). Data of 0x22 shows that the first matching reply is taken
    // and neither the stale nor the repeated copy overwrites it.
    wire_->responder = [&previous](const frame& request, fake_wire& wire) {
        if (!previous.empty())
            wire.queue(answer(previous, 0x11));
        wire.queue(answer(request, 0x22));
        wire.queue(answer(request, 0x33));
        previous = request;
    };
    for (int cycle = 0; cycle < 3; ++cycle) {
        const int id = exchange_.add(ECAT_CMD_APRD, 0, 0x0502, 2);
        exchange_.transact();
        EXPECT_EQ(exchange_.data(id)[0], 0x22) << cycle;
    }
    // Nothing comes back: no reply, no data taken, the wait ends at its timeout.
    wire_->responder = nullptr;
    // Clears copies left queued from the last cycle, so the next wait truly receives nothing.
    wire_->inbox.clear();
    const uint8_t mine[2] = {7, 8};
    const int id = exchange_.add(ECAT_CMD_APWR, 0, 0x0502, 2, mine);
    const int64_t before = time_.peek_us();
    // Transacts with a 500 µs timeout. The elapsed virtual time must be at least 500 and under
    // 2000, and the exchange must report zero frames answered.
    EXPECT_EQ(exchange_.transact(500), 0);
    EXPECT_FALSE(exchange_.replied(id));
    EXPECT_EQ(exchange_.wkc(id), 0);
    EXPECT_GE(time_.peek_us() - before, 500);
    EXPECT_LT(time_.peek_us() - before, 2000);
    EXPECT_EQ(exchange_.counters().replies_missing, 1u);
}

}  // namespace
