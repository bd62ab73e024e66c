// The slave controller's EEPROM interface (0x0500-0x050F): commands, error bits, busy timing,
// read size, address wrap, the EEPROM's write cycle, and the configuration area's checksum.
#include <gtest/gtest.h>

#include "sim_frames.h"

namespace {

constexpr uint16_t BUSY = 0x8000;
constexpr uint16_t WRITE_ENABLE_ERROR = 0x4000;
constexpr uint16_t ACK_ERROR = 0x2000;
constexpr uint16_t NOT_LOADED = 0x1000;
constexpr uint16_t CHECKSUM_ERROR = 0x0800;
constexpr uint16_t ERRORS_13_14 = ACK_ERROR | WRITE_ENABLE_ERROR;
// The test content (byte i = i) has no valid configuration area: bits 11 and 12 stay set.
constexpr uint16_t LOAD_BITS = CHECKSUM_ERROR | NOT_LOADED;

class EepromInterface : public SegmentTest {
  protected:
    // One slave with a 2 KiB EEPROM holding bytes i & 0xFF, timing as given.
    void make_slave(sim_timing timing, int read_bytes = 8, uint32_t size = 2048) {
        sim_slave_config config;
        config.timing = timing;
        config.read_bytes = read_bytes;
        config.eeprom_size = size;
        for (uint32_t i = 0; i < size; ++i)
            config.eeprom_content.push_back(static_cast<uint8_t>(i));
        make(1, config);
    }
    void make_fast(int read_bytes = 8, uint32_t size = 2048) {
        make_slave(sim_timing::fast(), read_bytes, size);
    }
    uint16_t stored_word(uint32_t word) {
        const auto& e = segment_->slave(1).eeprom();
        return static_cast<uint16_t>(e[2 * word] | (e[2 * word + 1] << 8));
    }
    // Sets bit 14 (write without enable) or bit 13 (invalid command 3).
    void provoke(uint16_t error) {
        apwr(1, 0x0502, command_block(error == WRITE_ENABLE_ERROR ? 0x0200 : 0x0300, 0));
        ASSERT_EQ(status() & ERRORS_13_14, error);
    }
};

TEST_F(EepromInterface, ReadDeliversEightBytesFromTheWordAddress) {
    make_fast();
    read_command(1, 0x10);
    EXPECT_EQ(status() & BUSY, 0);
    EXPECT_EQ(data_register(1),
              (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}));
}

TEST_F(EepromInterface, ReadSizeFourOrEight) {
    for (int read_bytes : {4, 8}) {
        make_fast(read_bytes);
        EXPECT_EQ((status() & 0x0040) != 0, read_bytes == 8);
        // Mark the data register, then read: only read_bytes of it change.
        apwr(1, 0x0508, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        read_command(1, 0x40);
        const auto data = data_register(1);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(data[i], i < read_bytes ? 0x80 + i : 0xEE) << read_bytes << " byte " << i;
        }
    }
}

TEST_F(EepromInterface, WriteStoresTheWord) {
    make_fast();
    write_word(1, 0x21, 0xBEEF);
    EXPECT_EQ(status() & (BUSY | ERRORS_13_14), 0);
    EXPECT_EQ(stored_word(0x21), 0xBEEF);
    EXPECT_EQ(stored_word(0x20), 0x4140) << "neighbours untouched";
    EXPECT_EQ(stored_word(0x22), 0x4544);
}

TEST_F(EepromInterface, WriteEnableMustComeInTheSameWrite) {
    make_fast();
    struct enable_case {
        const char* what;
        std::vector<test_datagram> frames;  // each sent in its own frame
    };
    const enable_case cases[] = {
        {"command without enable", {{ECAT_CMD_APWR, 0, 0x0502, command_block(0x0200, 3)}}},
        {"enable in an earlier write",
         {{ECAT_CMD_APWR, 0, 0x0502, {0x01}},
          {ECAT_CMD_APWR, 0, 0x0504, {3, 0, 0, 0}},
          {ECAT_CMD_APWR, 0, 0x0503, {0x02}}}},
    };
    for (const auto& c : cases) {
        apwr(1, 0x0508, le16(0x1234));
        for (const auto& d : c.frames)
            EXPECT_EQ(one(d).wkc, 1) << c.what;
        EXPECT_EQ(status() & (WRITE_ENABLE_ERROR | BUSY), WRITE_ENABLE_ERROR) << c.what;
        EXPECT_EQ(stored_word(3), 0x0706) << c.what;
    }
}

TEST_F(EepromInterface, AnyCommandFirstClearsBits13And14) {
    make_fast();
    struct clear_case {
        const char* what;
        uint16_t provoked;
        uint16_t command;
        uint16_t left;  // error bits after the command
    };
    const clear_case cases[] = {
        {"read clears 14", WRITE_ENABLE_ERROR, 0x0100, 0},
        {"read clears 13", ACK_ERROR, 0x0100, 0},
        {"write clears 13", ACK_ERROR, 0x0201, 0},
        {"command 0 clears 14", WRITE_ENABLE_ERROR, 0x0000, 0},
        {"command 0 clears 13", ACK_ERROR, 0x0000, 0},
        {"write without enable replaces 13 by 14", ACK_ERROR, 0x0200, WRITE_ENABLE_ERROR},
        {"invalid command replaces 14 by 13", WRITE_ENABLE_ERROR, 0x0700, ACK_ERROR},
        {"reload clears 14", WRITE_ENABLE_ERROR, 0x0400, 0},
    };
    for (const auto& c : cases) {
        provoke(c.provoked);
        apwr(1, 0x0502, command_block(c.command, 2));
        EXPECT_EQ(status() & ERRORS_13_14, c.left) << c.what;
    }
}

TEST_F(EepromInterface, CommandZeroChangesNothingElse) {
    make_fast();
    apwr(1, 0x0508, {1, 2, 3, 4, 5, 6, 7, 8});
    const auto before = segment_->slave(1).eeprom();
    provoke(ACK_ERROR);
    apwr(1, 0x0502, {0x00, 0x00});
    EXPECT_EQ(status() & ~LOAD_BITS, 0x0040) << "idle, no errors, 8-byte reads";
    EXPECT_EQ(data_register(1), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(segment_->slave(1).eeprom(), before);
}

TEST_F(EepromInterface, InvalidCommandsSetBit13AtOnce) {
    make_fast();
    for (uint16_t code : {3, 5, 6, 7}) {
        apwr(1, 0x0502, command_block(static_cast<uint16_t>(code << 8), 0));
        EXPECT_EQ(status() & (BUSY | ERRORS_13_14), ACK_ERROR) << code;
    }
}

TEST_F(EepromInterface, BusyTimesOnTheClock) {
    struct timing_case {
        const char* what;
        int read_bytes;
        uint16_t command;
        int64_t busy_us;
    };
    const timing_case cases[] = {
        {"write", 8, 0x0201, 250},
        {"read 8", 8, 0x0100, 680},
        {"read 4", 4, 0x0100, 440},
    };
    for (const auto& c : cases) {
        make_slave(sim_timing::real(), c.read_bytes);
        const int64_t start = now_us_;
        apwr(1, 0x0508, le16(0xCAFE));
        apwr(1, 0x0502, command_block(c.command, 5));
        // Busy shows the running command in bits 8-10.
        now_us_ = start + c.busy_us - 1;
        EXPECT_EQ(status() & ~LOAD_BITS,
                  BUSY | (c.command & 0x0700) | (c.read_bytes == 8 ? 0x40 : 0))
            << c.what;
        now_us_ = start + c.busy_us;
        EXPECT_EQ(status() & (BUSY | 0x0700), 0) << c.what;
    }
    make_fast();
    apwr(1, 0x0502, command_block(0x0100, 5));
    EXPECT_EQ(status() & BUSY, 0) << "fast timing: never busy";
}

TEST_F(EepromInterface, ReadResultAppearsOnlyWhenTheCommandCompletes) {
    make_slave(sim_timing::real());
    apwr(1, 0x0508, {0, 0, 0, 0, 0, 0, 0, 0});
    read_command(1, 1);
    EXPECT_EQ(data_register(1), std::vector<uint8_t>(8, 0));
    now_us_ += 680;
    EXPECT_EQ(data_register(1), (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(EepromInterface, WritesWhileBusyAreIgnored) {
    make_slave(sim_timing::real());
    read_command(1, 0x08);
    now_us_ += 100;
    // Every register of the interface is write-protected while busy; the datagram still counts.
    EXPECT_EQ(apwr(1, 0x0502, command_block(0x0201, 0x30)).wkc, 1);
    EXPECT_EQ(apwr(1, 0x0508, le16(0x5555)).wkc, 1);
    EXPECT_EQ(aprd(1, 0x0504, 4).data, (std::vector<uint8_t>{0x08, 0, 0, 0}));
    EXPECT_EQ(status() & ~LOAD_BITS, BUSY | 0x0100 | 0x0040) << "still the read";
    now_us_ += 580;
    EXPECT_EQ(status() & (BUSY | ERRORS_13_14), 0);
    EXPECT_EQ(data_register(1, 2), (std::vector<uint8_t>{0x10, 0x11})) << "the read's data";
    EXPECT_EQ(stored_word(0x30), 0x6160) << "the write was never started";
    EXPECT_EQ(segment_->counters().eeprom_commands, 1u);
}

TEST_F(EepromInterface, CommandInsideTheWriteCycleEndsWithBit13AndChangesNothing) {
    sim_timing timing = sim_timing::real();
    timing.twr_us = 5000;
    make_slave(timing);
    write_word(1, 0x04, 0x1111);
    now_us_ += 250;  // the transfer is done; the EEPROM's own cycle runs until +5250
    EXPECT_EQ(status() & (BUSY | ERRORS_13_14), 0);
    EXPECT_EQ(stored_word(0x04), 0x1111);

    // A write inside the cycle: not acknowledged, nothing stored.
    write_word(1, 0x05, 0x2222);
    now_us_ += 1000;
    EXPECT_EQ(status() & (BUSY | ERRORS_13_14), ACK_ERROR);
    EXPECT_EQ(stored_word(0x05), 0x0B0A);

    // A read inside the cycle: not acknowledged, the data register keeps its bytes.
    apwr(1, 0x0508, {0xD0, 0xD1});
    read_command(1, 0x04);
    now_us_ += 1000;
    EXPECT_EQ(status() & (BUSY | ERRORS_13_14), ACK_ERROR);
    EXPECT_EQ(data_register(1, 2), (std::vector<uint8_t>{0xD0, 0xD1}));

    // After the cycle the same write succeeds (and clears bit 13 first).
    now_us_ += 5250;
    write_word(1, 0x05, 0x2222);
    now_us_ += 250;
    EXPECT_EQ(status() & (BUSY | ERRORS_13_14), 0);
    EXPECT_EQ(stored_word(0x05), 0x2222);
}

TEST_F(EepromInterface, WordAddressesWrapAtTheCapacity) {
    make_fast(8, 128);
    read_command(1, 64);  // one past the last word of a 128-byte EEPROM
    EXPECT_EQ(data_register(1), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    read_command(1, 62);  // a sequential read rolls over at the end
    EXPECT_EQ(data_register(1), (std::vector<uint8_t>{124, 125, 126, 127, 0, 1, 2, 3}));
    write_word(1, 0x10041, 0xABCD);  // high address bits are ignored
    EXPECT_EQ(stored_word(1), 0xABCD);
}

TEST_F(EepromInterface, TwoAddressBytesAbove16Kbit) {
    for (uint32_t size : {128u, 2048u, 4096u, 32768u}) {
        make_fast(8, size);
        EXPECT_EQ((status() & 0x0080) != 0, size > 2048) << size;
        EXPECT_EQ(status() & 0x0020, 0) << "no EEPROM emulation";
    }
}

// The configuration area (words 0-7) with a correct CRC in byte 14.
std::vector<uint8_t> configuration_area(uint16_t alias) {
    std::vector<uint8_t> area = {0x05,
                                 0x0E,
                                 0x00,
                                 0xCC,
                                 0x88,
                                 0x13,
                                 0x00,
                                 0x00,
                                 static_cast<uint8_t>(alias),
                                 static_cast<uint8_t>(alias >> 8),
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00};
    area[14] = sim_sii_crc8(area.data(), 14);
    return area;
}

TEST(SiiChecksum, Crc8Polynomial07InitialFF) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(sim_sii_crc8(check, 9), 0xFB);
    const std::vector<uint8_t> blank(14, 0xFF);
    EXPECT_EQ(sim_sii_crc8(blank.data(), 14), 0xA3);
}

TEST_F(EepromInterface, ConfigurationAreaLoadsAtPowerOnAndReload) {
    sim_slave_config config;
    config.timing = sim_timing::fast();
    make(1, config);  // blank EEPROM: the checksum fails
    EXPECT_EQ(status() & (CHECKSUM_ERROR | NOT_LOADED), CHECKSUM_ERROR | NOT_LOADED);
    EXPECT_EQ(aprd(1, 0x0110, 2).data[0] & 1, 0) << "DL status: not loaded";

    // Write a valid area word by word, then reload.
    const auto area = configuration_area(0x1234);
    for (uint32_t w = 0; w < 8; ++w)
        write_word(1, w, static_cast<uint16_t>(area[2 * w] | (area[2 * w + 1] << 8)));
    EXPECT_EQ(status() & (CHECKSUM_ERROR | NOT_LOADED), CHECKSUM_ERROR | NOT_LOADED)
        << "writing does not reload";
    apwr(1, 0x0502, command_block(0x0400, 0));
    EXPECT_EQ(status() & (CHECKSUM_ERROR | NOT_LOADED | ERRORS_13_14 | BUSY), 0);
    EXPECT_EQ(aprd(1, 0x0140, 2).data, (std::vector<uint8_t>{0x05, 0x0E}));
    EXPECT_EQ(aprd(1, 0x0012, 2).data, le16(0x1234)) << "alias from word 4";
    EXPECT_EQ(aprd(1, 0x0110, 2).data[0] & 1, 1);

    // A corrupted checksum byte: the reload reports it.
    write_word(1, 7, 0x0000);
    apwr(1, 0x0502, command_block(0x0400, 0));
    EXPECT_EQ(status() & (CHECKSUM_ERROR | NOT_LOADED), CHECKSUM_ERROR | NOT_LOADED);
}

TEST_F(EepromInterface, AliasIsTakenOnlyAtTheFirstLoadAndAddressesWhenEnabled) {
    sim_slave_config config;
    config.timing = sim_timing::fast();
    config.eeprom_content = configuration_area(0x0777);
    make(2, config);
    EXPECT_EQ(status() & (CHECKSUM_ERROR | NOT_LOADED), 0);
    EXPECT_EQ(aprd(1, 0x0012, 2).data, le16(0x0777));
    // Another alias written and reloaded: the register keeps the first one.
    const auto other = configuration_area(0x0888);
    for (uint32_t w = 0; w < 8; ++w)
        write_word(1, w, static_cast<uint16_t>(other[2 * w] | (other[2 * w + 1] << 8)));
    apwr(1, 0x0502, command_block(0x0400, 0));
    EXPECT_EQ(aprd(1, 0x0012, 2).data, le16(0x0777));
    // Alias addressing answers only once DL Control bit 24 enables it.
    EXPECT_EQ(one({ECAT_CMD_FPRD, 0x0777, 0x0000, {0}}).wkc, 0);
    apwr(2, 0x0103, {0x01});
    EXPECT_EQ(one({ECAT_CMD_FPRD, 0x0777, 0x0000, {0}}).wkc, 1);
}

TEST_F(EepromInterface, PdiAccessAndForcedEcatAccess) {
    make_fast();
    EXPECT_FALSE(segment_->slave(1).pdi_take_eeprom(true)) << "not offered to the PDI";
    apwr(1, 0x0500, {0x01});
    ASSERT_TRUE(segment_->slave(1).pdi_take_eeprom(true));
    EXPECT_EQ(aprd(1, 0x0501, 1).data[0] & 1, 1);
    // The master's commands are ignored while the PDI holds the EEPROM.
    write_word(1, 2, 0x9999);
    EXPECT_EQ(stored_word(2), 0x0504);
    EXPECT_EQ(segment_->counters().eeprom_commands, 0u);
    // 0x0500 bit 1 forces ECAT access: 0x0501 bit 0 clears and the master may write.
    apwr(1, 0x0500, {0x02});
    EXPECT_EQ(aprd(1, 0x0501, 1).data[0] & 1, 0);
    apwr(1, 0x0500, {0x00});
    write_word(1, 2, 0x9999);
    EXPECT_EQ(stored_word(2), 0x9999);
    EXPECT_EQ(apwr(1, 0x0501, {0x01}).wkc, 1);
    EXPECT_EQ(aprd(1, 0x0501, 1).data[0], 0) << "0x0501 is read-only for the master";
}

TEST_F(EepromInterface, CommandStartsAtTheEndOfItsFrame) {
    make_slave(sim_timing::real());
    // Address written after the command, in the same frame: the command uses it.
    const auto r = exchange(
        {{ECAT_CMD_APWR, 0, 0x0502, {0x00, 0x01}}, {ECAT_CMD_APWR, 0, 0x0504, {0x20, 0, 0, 0}}});
    ASSERT_EQ(r.size(), 2u);
    now_us_ += 680;
    EXPECT_EQ(data_register(1, 2), (std::vector<uint8_t>{0x40, 0x41}));
}

}  // namespace

// Units coming and going: a unit stays until every slave has reloaded its EEPROM, and a short
// hold after; then no frame returns for the gap; then a fresh unit (the initial content) answers,
// and after the last unit the segment stays empty. Each unit's EEPROMs are kept as it leaves.
TEST_F(SegmentTest, UnitsLeaveAfterTheirReloadAndFreshOnesArrive) {
    sim_segment_config config;
    config.slaves = 2;
    config.slave.timing = sim_timing::fast();
    config.units = {2, 300, 100};
    segment_ = std::make_unique<sim_segment>(config);
    auto present = [this] { return !exchange({{ECAT_CMD_BRD, 0, 0x0000, {0}}}).empty(); };
    auto reload = [this](int slave) { apwr(slave, 0x0502, command_block(0x0400, 0)); };

    EXPECT_EQ(segment_->present_unit(), 1);
    write_word(1, 0x0E, 0x1000);  // the first unit's serial word, to tell the units apart
    reload(1);
    now_us_ += 1000000;
    EXPECT_TRUE(present()) << "one slave of two reloaded: the unit stays";
    reload(2);
    now_us_ += 50000;
    EXPECT_TRUE(present()) << "within the hold after the reload";
    now_us_ += 60000;
    EXPECT_FALSE(present()) << "removed";
    EXPECT_EQ(segment_->present_unit(), 0);
    now_us_ += 290000;
    EXPECT_FALSE(present()) << "within the gap";
    now_us_ += 20000;
    ASSERT_TRUE(present()) << "the next unit";
    EXPECT_EQ(segment_->present_unit(), 2);
    EXPECT_EQ(segment_->slave(1).eeprom()[0x1C], 0xFF) << "a fresh unit, blank";

    ASSERT_EQ(segment_->departed_units().size(), 1u);
    const sim_unit_eeproms& first = segment_->departed_units()[0];
    EXPECT_EQ(first.unit, 1);
    ASSERT_EQ(first.slaves.size(), 2u);
    EXPECT_EQ(first.slaves[0][0x1C], 0x00);
    EXPECT_EQ(first.slaves[0][0x1D], 0x10);

    reload(1);
    reload(2);
    now_us_ += 10000000;
    EXPECT_FALSE(present()) << "after the last unit the segment stays empty";
    now_us_ += 10000000;
    EXPECT_FALSE(present());
    EXPECT_EQ(segment_->departed_units().size(), 2u);
}
