// The EEPROM register protocol against a scripted slave controller: exact datagram sequences.
#include "sii_register.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "scripted_esc.h"

namespace {

using enum sii_access;

constexpr uint32_t TIMEOUT_US = 20000;
constexpr uint16_t ADP = 0x0000;
constexpr uint16_t IDLE = SII_STATUS_READ_SIZE_8;
constexpr uint16_t NACK = SII_STATUS_NACK | SII_STATUS_READ_SIZE_8;
constexpr uint16_t BUSY = SII_STATUS_BUSY | SII_STATUS_READ_SIZE_8;

enum class operation { read, write };

const char* name_of(operation op) {
    return op == operation::read ? "read" : "write";
}
std::ostream& operator<<(std::ostream& out, operation op) {
    return out << name_of(op);
}

class sii_register_test : public scripted_esc_test {
  protected:
    // Runs one read (its success) or one write (its result) of word 5.
    bool run(operation op) {
        if (op == operation::read) {
            uint64_t value = 0;
            return sii_read_block_checked(context, ADP, 5, TIMEOUT_US, value);
        }
        return sii_write_word(context, ADP, 5, 0xBEEF, TIMEOUT_US) == 1;
    }
    // The datagrams of one command cycle: the write sends its data word before every command.
    static std::vector<sii_access> cycle(operation op) {
        if (op == operation::read)
            return {command, status_read};
        return {data_write, command, status_read};
    }
};

class sii_register_each_op : public sii_register_test,
                             public testing::WithParamInterface<operation> {};

INSTANTIATE_TEST_SUITE_P(ops, sii_register_each_op,
                         testing::Values(operation::read, operation::write),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_F(sii_register_test, wait_reports_idle_once_the_slave_answers_busy_clear) {
    esc.status_words = {BUSY, BUSY, IDLE};
    uint16_t status = 0xFFFF;
    EXPECT_EQ(sii_wait_idle(context, ADP, status, TIMEOUT_US), 1);
    EXPECT_EQ(status, IDLE);
    ASSERT_EQ(esc.accesses(), (std::vector{status_read, status_read, status_read}));
    // Polls after the first are spaced by the poll interval.
    EXPECT_GE(esc.log[1].time_us - esc.log[0].time_us, 200);
    EXPECT_GE(esc.log[2].time_us - esc.log[1].time_us, 200);
}

TEST_F(sii_register_test, wait_busy_for_the_whole_timeout_returns_0_after_the_deadline) {
    esc.idle_status = BUSY;
    uint16_t status = 0;
    const int64_t start_us = clock.peek_us();
    EXPECT_EQ(sii_wait_idle(context, ADP, status, TIMEOUT_US), 0);
    EXPECT_EQ(status, BUSY);
    EXPECT_GT(esc.count(status_read), 1);
    EXPECT_EQ(esc.count(status_read), static_cast<int>(esc.log.size()));
    EXPECT_GE(clock.peek_us() - start_us, TIMEOUT_US);
}

// Idle is only what the slave said: unanswered polls, or polls no slave took, never report idle.
struct unanswered_case {
    const char* name;
    bool silent;
    int status_wkc;
};
std::ostream& operator<<(std::ostream& out, const unanswered_case& c) {
    return out << c.name;
}

class sii_wait_unanswered : public sii_register_test,
                            public testing::WithParamInterface<unanswered_case> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_wait_unanswered,
                         testing::Values(unanswered_case{"no_reply_frames", true, 1},
                                         unanswered_case{"working_counter_0", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(sii_wait_unanswered, wait_returns_0_with_status_0) {
    esc.silent = GetParam().silent;
    esc.wkc_rule = [&](const esc_datagram&) { return GetParam().status_wkc; };
    uint16_t status = 0xFFFF;
    EXPECT_EQ(sii_wait_idle(context, ADP, status, TIMEOUT_US), 0);
    EXPECT_EQ(status, 0);
}

TEST_P(sii_wait_unanswered, read_and_write_return_0_without_sending_a_command) {
    esc.silent = GetParam().silent;
    esc.wkc_rule = [&](const esc_datagram&) { return GetParam().status_wkc; };
    uint64_t value = 0xDEAD;
    EXPECT_FALSE(sii_read_block_checked(context, ADP, 5, TIMEOUT_US, value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(sii_read_block(context, ADP, 5, TIMEOUT_US), 0u);
    EXPECT_EQ(sii_write_word(context, ADP, 5, 0xBEEF, TIMEOUT_US), 0);
    EXPECT_GT(esc.count(status_read), 0);
    EXPECT_EQ(esc.count(status_read), static_cast<int>(esc.log.size()));
}

TEST_P(sii_register_each_op, busy_for_the_whole_timeout_sends_no_command) {
    esc.idle_status = BUSY;
    EXPECT_FALSE(run(GetParam()));
    EXPECT_GT(esc.count(status_read), 0);
    EXPECT_EQ(esc.count(status_read), static_cast<int>(esc.log.size()));
}

// Error bits left by an earlier command: one clearing write before the first command, none after.
class sii_error_clearing : public sii_register_test,
                           public testing::WithParamInterface<std::tuple<operation, uint16_t>> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_error_clearing,
                         testing::Combine(testing::Values(operation::read, operation::write),
                                          testing::Values(uint16_t{0x0800}, uint16_t{0x1000},
                                                          uint16_t{0x2000}, uint16_t{0x4000},
                                                          uint16_t{0x7800})));

TEST_P(sii_error_clearing, clears_exactly_once_before_the_first_command) {
    const auto [op, error_bits] = GetParam();
    // Left-over error bits, then a NACK after the first command, then acknowledged.
    esc.status_words = {static_cast<uint16_t>(IDLE | error_bits), NACK, IDLE};
    EXPECT_TRUE(run(op));

    std::vector<sii_access> expected = {status_read, error_clear};
    for (int i = 0; i < 2; ++i) {
        for (auto a : cycle(op))
            expected.push_back(a);
    }
    if (op == operation::read)
        expected.push_back(data_read);
    EXPECT_EQ(esc.accesses(), expected);
    const auto clears = esc.of(error_clear);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].data, (std::vector<uint8_t>{0x00, 0x00}));
}

TEST_P(sii_register_each_op, clean_status_sends_no_clearing_write) {
    esc.status_words = {IDLE, NACK, IDLE};
    EXPECT_TRUE(run(GetParam()));
    EXPECT_EQ(esc.count(error_clear), 0);
}

// The read-size bit after the command chooses a 4- or an 8-byte data read.
struct read_size_case {
    uint16_t status;
    uint16_t data_length;
    uint64_t value;
};

class sii_read_size : public sii_register_test,
                      public testing::WithParamInterface<read_size_case> {};

INSTANTIATE_TEST_SUITE_P(cases, sii_read_size,
                         testing::Values(read_size_case{0x0000, 4, 0x0000'0000'4433'2211ull},
                                         read_size_case{0x0040, 8, 0x8877'6655'4433'2211ull}));

TEST_P(sii_read_size, data_read_length_and_value_follow_the_bit) {
    esc.idle_status = GetParam().status;
    const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::copy(bytes.begin(), bytes.end(), esc.eeprom.begin() + 2 * 5);
    uint64_t value = 0;
    EXPECT_TRUE(sii_read_block_checked(context, ADP, 5, TIMEOUT_US, value));
    EXPECT_EQ(value, GetParam().value);
    const auto reads = esc.of(data_read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].data.size(), GetParam().data_length);
    EXPECT_EQ(sii_read_block(context, ADP, 5, TIMEOUT_US), GetParam().value);
}

// A slave that never acknowledges: the first three cycles are exactly those of a word that meets
// three NACKs, each NACK followed by the 1000 us pause; the command keeps going after them until
// the window since the first command has passed, and the word ends within one cycle after that.
TEST_P(sii_register_each_op, never_acknowledged_repeats_until_the_window_and_fails) {
    const operation op = GetParam();
    esc.status_words = {IDLE};
    esc.idle_status = NACK;
    EXPECT_FALSE(run(op));
    const int64_t end_us = clock.peek_us();

    const std::vector<sii_access> one = cycle(op);
    const std::vector<sii_access> all = esc.accesses();
    ASSERT_GT(all.size(), 1 + 3 * one.size());
    for (size_t i = 0; i < 1 + 3 * one.size(); ++i) {
        const sii_access expected = i == 0 ? status_read : one[(i - 1) % one.size()];
        EXPECT_EQ(all[i], expected) << "datagram " << i;
    }
    // Each NACK is followed by the 1000 us pause before anything else is sent.
    for (size_t i = 1; i + 1 < esc.log.size(); ++i) {
        if (esc.log[i].access == status_read) {
            EXPECT_GE(esc.log[i + 1].time_us - esc.log[i].time_us, 1000) << "after datagram " << i;
        }
    }
    // Every repetition is the same command block (and, for a write, the same data word).
    const auto commands = esc.of(command);
    for (const auto& c : commands)
        EXPECT_EQ(c.data, commands[0].data);
    for (const auto& w : esc.of(data_write))
        EXPECT_EQ(w.data, (std::vector<uint8_t>{0xEF, 0xBE}));
    // Repeated while the window was open, given up once it had passed, within one more cycle.
    const int64_t first_us = commands.front().time_us;
    EXPECT_GT(commands.size(), 3u);
    EXPECT_LT(commands.back().time_us - first_us, SII_NACK_WINDOW_US);
    EXPECT_GE(end_us - first_us, SII_NACK_WINDOW_US);
    EXPECT_LT(end_us - first_us, SII_NACK_WINDOW_US + 2000);
    EXPECT_EQ(esc.log.back().access, status_read);
}

// The rule for NACKs: the command goes again until acknowledged, or until at least three NACKs
// and the window since the first command have both passed. Slow cycles (the interface busy for a
// while after each command) spend the window in fewer NACKs.
struct nack_case {
    const char* name;
    int nacks;       // NACKs before the acknowledge (or NACKs in all, never acknowledged)
    int busy_polls;  // busy status reads before each NACK: about 200 us each
    bool succeeds;
    int commands;
};
std::ostream& operator<<(std::ostream& out, const nack_case& c) {
    return out << c.name;
}

class sii_nack_rule : public sii_register_test,
                      public testing::WithParamInterface<std::tuple<operation, nack_case>> {};

INSTANTIATE_TEST_SUITE_P(
    cases, sii_nack_rule,
    testing::Combine(
        testing::Values(operation::read, operation::write),
        testing::Values(
            // A fourth command inside the window: three NACKs alone no longer end a word.
            nack_case{"three_nacks_then_ack", 3, 0, true, 4},
            nack_case{"eight_nacks_then_ack", 8, 0, true, 9},
            // Three slow cycles of about 9 ms: the window has passed at the third NACK.
            nack_case{"three_slow_nacks_fail", 3, 45, false, 3},
            // Two slow NACKs pass the window, but fewer than three NACKs never end a word.
            nack_case{"two_slow_nacks_then_ack", 2, 60, true, 3})),
    [](const auto& info) {
        return std::string(name_of(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

TEST_P(sii_nack_rule, repeats_until_acknowledged_or_three_nacks_and_the_window) {
    const auto [op, c] = GetParam();
    esc.status_words = {IDLE};
    for (int n = 0; n < c.nacks; ++n) {
        for (int b = 0; b < c.busy_polls; ++b)
            esc.status_words.push_back(BUSY);
        esc.status_words.push_back(NACK);
    }
    if (!c.succeeds)
        esc.idle_status = NACK;
    EXPECT_EQ(run(op), c.succeeds);
    EXPECT_EQ(esc.count(command), c.commands);
    if (op == operation::write) {
        EXPECT_EQ(esc.count(data_write), c.commands);
    }
}

TEST_F(sii_register_test, read_one_nack_then_acknowledged_returns_the_data) {
    esc.status_words = {IDLE, NACK, IDLE};
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(bytes.begin(), bytes.end(), esc.eeprom.begin() + 2 * 5);
    EXPECT_EQ(sii_read_block(context, ADP, 5, TIMEOUT_US), 0x0807'0605'0403'0201ull);
    EXPECT_EQ(esc.accesses(),
              (std::vector{status_read, command, status_read, command, status_read, data_read}));
}

TEST_F(sii_register_test, write_one_nack_then_acknowledged_returns_1_and_stores_the_word) {
    esc.status_words = {IDLE, NACK, IDLE};
    EXPECT_EQ(sii_write_word(context, ADP, 5, 0xBEEF, TIMEOUT_US), 1);
    EXPECT_EQ(esc.accesses(), (std::vector{status_read, data_write, command, status_read,
                                           data_write, command, status_read}));
    EXPECT_EQ(esc.eeprom[10], 0xEF);
    EXPECT_EQ(esc.eeprom[11], 0xBE);
}

TEST_P(sii_register_each_op, four_command_attempts_with_wkc_0_end_without_wait_or_data) {
    const operation op = GetParam();
    esc.wkc_script[command] = {0, 0, 0, 0};
    EXPECT_FALSE(run(op));
    std::vector<sii_access> expected = {status_read};
    if (op == operation::write)
        expected.push_back(data_write);
    for (int i = 0; i < 4; ++i)
        expected.push_back(command);
    EXPECT_EQ(esc.accesses(), expected);
}

TEST_P(sii_register_each_op, command_attempts_end_at_the_first_answered_one) {
    const operation op = GetParam();
    esc.wkc_script[command] = {0, NO_REPLY, 1};
    EXPECT_TRUE(run(op));
    EXPECT_EQ(esc.count(command), 3);
}

// A command whose four attempts got no reply frame may still have reached the slave: the
// operation goes on to its wait, which asks the slave, and reads the data register. But an idle
// slave without NACK is also one that never saw the command, whose data register still holds an
// earlier read: the bytes are delivered, and the read is not reported as done.
TEST_F(sii_register_test, read_command_without_reply_goes_on_to_the_wait_and_the_data) {
    esc.eeprom[0] = 0x11;  // read first: EEPROM Data keeps these bytes
    esc.eeprom[10] = 0x5A;
    uint64_t earlier = 0;
    ASSERT_TRUE(sii_read_block_checked(context, ADP, 0, TIMEOUT_US, earlier));
    ASSERT_EQ(earlier & 0xFF, 0x11u);

    esc.log.clear();
    esc.wkc_script[command] = {NO_REPLY, NO_REPLY, NO_REPLY, NO_REPLY};
    uint64_t value = 0;
    EXPECT_FALSE(sii_read_block_checked(context, ADP, 5, TIMEOUT_US, value));
    EXPECT_EQ(value, earlier);  // delivered, but not reported as read
    EXPECT_EQ(esc.accesses(), (std::vector{status_read, command, command, command, command,
                                           status_read, data_read}));
    esc.wkc_script[command] = {NO_REPLY, NO_REPLY, NO_REPLY, NO_REPLY};
    EXPECT_EQ(sii_read_block(context, ADP, 5, TIMEOUT_US), earlier);
}

// Bounded repetition: after a NACK, a cycle that fails without a NACK ends the operation, just as
// it does when no NACK came before.
struct failing_cycle_case {
    const char* name;
    operation op;
    bool command_wkc_0;  // else: the wait after the command stays busy
};
std::ostream& operator<<(std::ostream& out, const failing_cycle_case& c) {
    return out << c.name;
}

class sii_failing_cycle_after_nack : public sii_register_test,
                                     public testing::WithParamInterface<failing_cycle_case> {};

INSTANTIATE_TEST_SUITE_P(
    cases, sii_failing_cycle_after_nack,
    testing::Values(failing_cycle_case{"read_command_wkc_0", operation::read, true},
                    failing_cycle_case{"read_wait_busy", operation::read, false},
                    failing_cycle_case{"write_command_wkc_0", operation::write, true},
                    failing_cycle_case{"write_wait_busy", operation::write, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(sii_failing_cycle_after_nack, ends_the_operation_with_0) {
    const failing_cycle_case c = GetParam();
    esc.status_words = {IDLE, NACK};
    if (c.command_wkc_0) {
        esc.wkc_script[command] = {1, 0, 0, 0, 0};
    } else {
        esc.idle_status = BUSY;  // every status read after the NACK
    }
    EXPECT_FALSE(run(c.op));
    // The failed cycle is the last: no command after it.
    EXPECT_EQ(esc.count(command), c.command_wkc_0 ? 5 : 2);
    EXPECT_EQ(esc.count(data_read), 0);
    if (!c.command_wkc_0) {
        EXPECT_EQ(esc.log.back().access, status_read);
    }
}

TEST_F(sii_register_test, failed_data_reads_are_a_failure_distinct_from_reading_zeros) {
    uint64_t value = 0xDEAD;
    EXPECT_TRUE(sii_read_block_checked(context, ADP, 5, TIMEOUT_US, value));  // EEPROM all zero
    EXPECT_EQ(value, 0u);

    esc.log.clear();
    esc.wkc_script[data_read] = {0, NO_REPLY, 0, 0};
    value = 0xDEAD;
    EXPECT_FALSE(sii_read_block_checked(context, ADP, 5, TIMEOUT_US, value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(esc.count(data_read), 4);
}

TEST_F(sii_register_test, data_read_answered_at_the_fourth_attempt_returns_the_data) {
    esc.eeprom[10] = 0x5A;
    esc.wkc_script[data_read] = {0, 0, 0, 1};
    EXPECT_EQ(sii_read_block(context, ADP, 5, TIMEOUT_US), 0x5Au);
    EXPECT_EQ(esc.count(data_read), 4);
}

TEST_F(sii_register_test, failed_data_write_is_followed_by_the_command) {
    esc.wkc_script[data_write] = {0, 0, 0, 0};
    EXPECT_EQ(sii_write_word(context, ADP, 5, 0xBEEF, TIMEOUT_US), 1);
    EXPECT_EQ(esc.count(data_write), 4);
    EXPECT_EQ(esc.count(command), 1);
}

// The command block: command word, low 16 bits of the word address, upper half of Address 0.
struct address_case {
    uint32_t word_address;
    uint8_t low;
    uint8_t high;
};

class sii_command_block : public sii_register_test,
                          public testing::WithParamInterface<address_case> {};

INSTANTIATE_TEST_SUITE_P(
    cases, sii_command_block,
    testing::Values(address_case{0x0000'0000, 0x00, 0x00}, address_case{0x0000'003E, 0x3E, 0x00},
                    address_case{0x0000'FFFF, 0xFF, 0xFF}, address_case{0x0001'0000, 0x00, 0x00},
                    address_case{0x0012'3456, 0x56, 0x34}, address_case{0xFFFF'FFFF, 0xFF, 0xFF}));

TEST_P(sii_command_block, carries_only_the_low_16_address_bits) {
    const address_case c = GetParam();
    sii_read_block(context, 0x1234, c.word_address, TIMEOUT_US);
    sii_write_word(context, 0x1234, c.word_address, 0x0102, TIMEOUT_US);
    const auto commands = esc.of(command);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].data, (std::vector<uint8_t>{0x00, 0x01, c.low, c.high, 0, 0}));
    EXPECT_EQ(commands[1].data, (std::vector<uint8_t>{0x01, 0x02, c.low, c.high, 0, 0}));
    for (const auto& d : esc.log)
        EXPECT_EQ(d.adp, 0x1234);
}

// The forwarding forms reach the process's one link context.
TEST(sii_register_forwarding, forms_without_a_context_use_the_link_context) {
    ecat_virtual_time clock{0, 1};
    ecat_clock_source_guard guard{clock};
    scripted_esc esc;
    auto wire = std::make_shared<fake_wire>();
    wire->responder = [&](const fake_wire::frame& request, fake_wire& w) {
        esc.answer(request, w);
    };
    ASSERT_EQ(ecat_port_open_device(ecat_link_port, std::make_unique<fake_capture>(wire)), 1);
    esc.eeprom[8] = 0x42;
    EXPECT_EQ(sii_write_word(0xFFFF, 7, 0x1234, TIMEOUT_US), 1);
    EXPECT_EQ(sii_read_block(0xFFFF, 4, TIMEOUT_US), 0x1234'0000'0000'0042ull);
    EXPECT_FALSE(esc.log.empty());
    for (const auto& d : esc.log)
        EXPECT_EQ(d.adp, 0xFFFF);
    ecat_port_close(ecat_link_port);
}

}  // namespace
