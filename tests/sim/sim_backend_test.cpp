// The in-process capture backend through the link's port and transactions: opening by name,
// reply latency on the virtual clock, the save option, the open hook, and seeded faults.
#include "sim_backend.h"
#include "sim_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "ecat_transaction.h"
#include "sim_frames.h"
#include "time_source.h"
#include "unique_temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder removed with the fixture.
class TempDir {
  public:
    // Makes a uniquely named folder with this prefix, and the destructor removes it with
    // everything inside, ignoring errors so that it does not throw.
    TempDir() : path_(test_support::make_unique_temp_dir("quorvel-sim-")) {}
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh port on a virtual clock, and the constructor registers the sim backend so
// that sim: names open through ecat_port_open.
class SimBackend : public ::testing::Test {
  protected:
    SimBackend() : guard_(time_) { sim_register_capture_backend(); }
    // Closes the port even when the test already closed it, and clears the open hook so that a
    // hook set by one test does not run on a later test's open.
    ~SimBackend() override {
        ecat_port_close(*port_);
        sim_set_open_hook({});
    }

    std::shared_ptr<sim_segment> make_segment(int slaves, sim_timing timing = sim_timing::fast()) {
        sim_segment_config config;
        config.slaves = slaves;
        config.slave.timing = timing;
        return std::make_shared<sim_segment>(config);
    }
    // Opens the port on a segment the test built, so the test keeps its own pointer for setting
    // faults and reading counters.
    void open(std::shared_ptr<sim_segment> segment) {
        ASSERT_EQ(ecat_port_open_device(*port_, sim_capture_open(std::move(segment))), 1);
    }
    // Returns the working counter, one per slave that handled the datagram: 3 for three slaves,
    // and negative when no reply came back.
    int brd(uint16_t ado, uint16_t n, void* data) {
        return ecat_broadcast_read(*port_, 0, ado, n, data, 2000);
    }
    // slave_adp turns the slave number into an auto-increment address, and the result is 1 if that
    // slave answered and 0 if it did not.
    int aprd(int slave, uint16_t ado, uint16_t n, void* data) {
        return ecat_autoinc_read(*port_, slave_adp(slave), ado, n, data, 2000);
    }
    int apwr(int slave, uint16_t ado, const std::vector<uint8_t>& data) {
        return ecat_autoinc_write(*port_, slave_adp(slave), ado, static_cast<uint16_t>(data.size()),
                                  data.data(), 2000);
    }

    // Declared before guard_, which is built from it: members are constructed in declaration
    // order, so moving this below guard_ would hand the guard an unbuilt clock.
    ecat_virtual_time time_{5000000, 1};
    ecat_clock_source_guard guard_;
    std::unique_ptr<ecat_port> port_ = std::make_unique<ecat_port>();
};

// A broadcast read is counted by all three slaves, while register 0x0008 read from slave 2 alone
// counts once.
TEST_F(SimBackend, OpenByNameAndCountTheSlaves) {
    ASSERT_EQ(ecat_port_open(*port_, "sim:slaves=3"), 1);
    uint8_t identity[4] = {};
    EXPECT_EQ(brd(0x0000, 4, identity), 3);
    EXPECT_EQ(identity[0], 0x11);
    uint8_t features[2] = {};
    EXPECT_EQ(aprd(2, 0x0008, 2, features), 1);
    EXPECT_EQ(features[0] | (features[1] << 8), 0x01FC);
    ASSERT_NE(sim_last_opened_segment(), nullptr);
    EXPECT_EQ(sim_last_opened_segment()->slave_count(), 3);
}

TEST_F(SimBackend, PlainSimIsOneSlave) {
    ASSERT_EQ(ecat_port_open(*port_, "sim"), 1);
    uint8_t identity[2] = {};
    EXPECT_EQ(brd(0x0000, 2, identity), 1);
}

TEST_F(SimBackend, BadNamesDoNotOpen) {
    // Zero slaves, an unknown option and an EEPROM file that does not exist must each fail with a
    // non-empty message.
    for (const char* name : {"sim:slaves=0", "sim:bogus=1", "sim:eeprom=/nonexistent/x.bin"}) {
        std::string error;
        EXPECT_EQ(capture_open(name, error), nullptr) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // A word that merely starts with sim is not a sim name, but sim followed by a colon and
    // nothing else is.
    EXPECT_FALSE(sim_adapter_name("simulator"));
    EXPECT_TRUE(sim_adapter_name("sim:"));
}

TEST_F(SimBackend, RepliesArriveAfterTheWireLatency) {
    auto segment = make_segment(2, sim_timing::real());
    auto device = sim_capture_open(segment);
    std::vector<uint8_t> frame = build_frame({{ECAT_CMD_BRD, 0, 0, {0, 0}}});
    // The latency depends on the frame's size, so it is computed for this very frame.
    const uint32_t latency = segment->reply_latency_us(static_cast<int>(frame.size()));
    ASSERT_GT(latency, 0u);
    const int64_t sent = time_.peek_us();
    ASSERT_EQ(device->send(frame.data(), static_cast<int>(frame.size())), 0);
    capture_packet packet;
    // One microsecond before the due time nothing is delivered; at exactly sent plus latency the
    // reply is, and only one copy of it.
    time_.set_us(sent + latency - 1);
    EXPECT_EQ(device->receive(packet), capture_receive_result::nothing);
    time_.set_us(sent + latency);
    ASSERT_EQ(device->receive(packet), capture_receive_result::packet);
    ASSERT_EQ(packet.captured_length, frame.size());
    EXPECT_EQ(packet.data[6], 0x03);
    EXPECT_EQ(device->receive(packet), capture_receive_result::nothing);
    // A transaction polls the virtual clock forward until its reply is due.
    open(segment);
    uint8_t identity[2] = {};
    EXPECT_EQ(brd(0, 2, identity), 2);
}

// latency=US[:JITTER_US]: every reply comes US µs (plus a jitter of at most JITTER_US) after the
// wire's own latency, never before the reply sent ahead of it.
TEST_F(SimBackend, LatencyDelaysEveryReplyAndKeepsTheOrder) {
    struct latency_case {
        uint32_t latency_us;
        uint32_t jitter_us;
    };
    // A fixed 250 µs with no jitter, then 100 µs with up to 400 µs of jitter on top.
    for (const latency_case c : {latency_case{250, 0}, latency_case{100, 400}}) {
        sim_timing timing = sim_timing::real();
        timing.latency_us = c.latency_us;
        timing.latency_jitter_us = c.jitter_us;
        auto segment = make_segment(1, timing);
        auto device = sim_capture_open(segment);
        constexpr int FRAMES = 40;
        std::vector<int64_t> sent(FRAMES);
        std::vector<int64_t> wire(FRAMES);
        for (int i = 0; i < FRAMES; ++i) {
            std::vector<uint8_t> frame = build_frame({{ECAT_CMD_BRD, 0, 0, {0, 0}}});
            // The index byte tags each frame, so arrivals can be matched to their send time and
            // checked for order.
            frame[ECAT_OFF_INDEX] = static_cast<uint8_t>(i);
            sent[i] = time_.peek_us();
            wire[i] = segment->reply_latency_us(static_cast<int>(frame.size()));
            ASSERT_EQ(device->send(frame.data(), static_cast<int>(frame.size())), 0);
            time_.advance_us(1);  // all sent before the first reply is due
        }
        std::vector<int64_t> arrived;
        std::set<int64_t> delays;
        // The loop gives up after 10 ms of virtual time, so a lost reply fails the size check
        // below instead of hanging.
        const int64_t give_up = time_.peek_us() + 10000;
        while (static_cast<int>(arrived.size()) < FRAMES && time_.peek_us() < give_up) {
            capture_packet packet;
            // The clock advances only when nothing is ready, so replies due in the same
            // microsecond are all taken at that time.
            if (device->receive(packet) == capture_receive_result::packet) {
                const int i = static_cast<int>(arrived.size());
                ASSERT_EQ(packet.data[ECAT_OFF_INDEX], i) << "replies out of order";
                const int64_t at = time_.peek_us();
                // In the first case, a frame sent at t with wire latency w is due no earlier than
                // t + w + 250.
                const int64_t earliest = sent[i] + wire[i] + c.latency_us;
                EXPECT_GE(at, earliest) << i;
                const int64_t previous = arrived.empty() ? 0 : arrived.back();
                // A reply may exceed its jitter only when the reply ahead of it arrived later
                // still, since the order is kept; in the second case that is t + w + 500 unless
                // the previous reply came after that.
                EXPECT_LE(at, std::max(earliest + c.jitter_us, previous)) << i;
                delays.insert(at - sent[i]);
                arrived.push_back(at);
                continue;
            }
            time_.advance_us(1);
        }
        ASSERT_EQ(static_cast<int>(arrived.size()), FRAMES);
        // A jitter is drawn, not added as a constant.
        if (c.jitter_us > 0) {
            // Each delay is measured from the frame's own send time, so with no jitter all 40
            // delays are equal, and with jitter more than five distinct values must appear.
            EXPECT_GT(delays.size(), 5u);
        } else {
            EXPECT_EQ(delays.size(), 1u);
        }
    }
}

TEST_F(SimBackend, EepromFileSeedsEverySlaveAndSaveWritesSlaveOne) {
    TempDir dir;
    const fs::path in = dir / "in.bin";
    const fs::path out = dir / "out.bin";
    {
        std::ofstream file(in, std::ios::binary);
        // The input holds 100 bytes, with byte i equal to i, which is fewer than the 128-byte
        // capacity.
        for (int i = 0; i < 100; ++i)
            file.put(static_cast<char>(i));
    }
    const std::string name =
        "sim:slaves=2,size=128,timing=fast,eeprom=" + in.string() + ",save=" + out.string();
    ASSERT_EQ(ecat_port_open(*port_, name), 1);
    auto segment = sim_last_opened_segment();
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(segment->slave(k).eeprom()[99], 99);
        EXPECT_EQ(segment->slave(k).eeprom()[100], 0xFF);
    }
    // Write word 3 of slave 1 through the interface.
    EXPECT_EQ(apwr(1, 0x0508, le16(0xA55A)), 1);
    // Word 3 lies at byte offsets 6 and 7 and is stored low byte first, as checked after the
    // close.
    EXPECT_EQ(apwr(1, 0x0502, command_block(0x0201, 3)), 1);
    EXPECT_FALSE(fs::exists(out)) << "saved only when the port closes";
    ecat_port_close(*port_);
    const auto saved = read_file(out);
    // The saved file has the full capacity, not just the 100 bytes read in.
    ASSERT_EQ(saved.size(), 128u);
    EXPECT_EQ(saved[6], 0x5A);
    EXPECT_EQ(saved[7], 0xA5);
    EXPECT_EQ(saved[8], 8);
    EXPECT_EQ(saved[127], 0xFF);
    // Nothing but the saved file and the input is left in the folder.
    int files = 0;
    // Counts every entry, so any extra file left beside the save raises the count above two.
    for (const auto& entry : fs::directory_iterator(out.parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2);
}

TEST_F(SimBackend, EepromFileLargerThanTheCapacityIsRefused) {
    TempDir dir;
    const fs::path in = dir / "big.bin";
    // The file has 129 bytes, one more than size=128, and the message must name both numbers.
    std::ofstream(in, std::ios::binary) << std::string(129, 'x');
    std::string error;
    EXPECT_EQ(capture_open("sim:size=128,eeprom=" + in.string(), error), nullptr);
    EXPECT_NE(error.find("129 bytes, more than size=128"), std::string::npos) << error;
}

// Save targets are checked when the segment is made, not found wanting after a whole run.
TEST_F(SimBackend, SaveTargetsThatCannotBeWrittenAreRefusedAtOpen) {
    TempDir dir;
    std::ofstream(dir / "file.bin") << "x";
    fs::create_directory(dir / "folder");
    // For save, the cases are a missing parent folder and a folder in place of the file; for
    // saveall, a missing folder and a plain file in place of the folder.
    const struct {
        std::string options;
        const char* named;
    } cases[] = {
        {"save=" + (dir / "missing" / "x.bin").string(), "save="},
        {"save=" + (dir / "folder").string(), "is a directory"},
        {"saveall=" + (dir / "missing").string(), "no such folder"},
        {"saveall=" + (dir / "file.bin").string(), "not a folder"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(capture_open("sim:" + c.options, error), nullptr) << c.options;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.options << ": " << error;
        // sim_check_adapter_name applies the same checks to a name without opening it.
        EXPECT_FALSE(sim_check_adapter_name("sim:" + c.options, error)) << c.options;
    }
    std::string error;
    // A new file in an existing folder and an existing empty folder both pass.
    EXPECT_TRUE(sim_check_adapter_name(
        "sim:save=" + (dir / "new.bin").string() + ",saveall=" + (dir / "folder").string(), error))
        << error;
    EXPECT_TRUE(fs::is_empty(dir / "folder")) << "the check leaves nothing behind";
}

// A save that still fails when the device closes is reported by its close, naming every target
// lost, so that the command fails; the port keeps it for the job's front end.
TEST_F(SimBackend, SaveThatFailsAtCloseIsReportedByTheClose) {
    TempDir dir;
    fs::create_directory(dir / "gone");
    fs::create_directory(dir / "all");
    const std::string options =
        "sim:save=" + (dir / "gone" / "x.bin").string() + ",saveall=" + (dir / "all").string();
    std::string error;
    auto device = capture_open(options, error);
    ASSERT_NE(device, nullptr) << error;
    // Both targets are removed after the open, so they passed the open's check and fail only when
    // the device closes.
    fs::remove(dir / "gone");
    fs::remove(dir / "all");
    EXPECT_FALSE(device->close(error));
    EXPECT_NE(error.find("x.bin"), std::string::npos) << error;
    EXPECT_NE(error.find("all"), std::string::npos) << error;

    // Through the port, as the job closes it; a port whose device saved has nothing to say.
    fs::create_directory(dir / "gone");
    fs::create_directory(dir / "all");
    ASSERT_EQ(ecat_port_open(*port_, options), 1);
    fs::remove(dir / "gone");
    ecat_port_close(*port_);
    EXPECT_NE(port_->close_error.find("x.bin"), std::string::npos) << port_->close_error;
    // With the folder back, a new open clears the old error, and a successful close leaves the
    // error empty and writes the file.
    fs::create_directory(dir / "gone");
    ASSERT_EQ(ecat_port_open(*port_, options), 1);
    EXPECT_TRUE(port_->close_error.empty()) << "an open starts afresh";
    ecat_port_close(*port_);
    EXPECT_TRUE(port_->close_error.empty()) << port_->close_error;
    EXPECT_TRUE(fs::exists(dir / "gone" / "x.bin"));
}

TEST_F(SimBackend, OpenHookSeesTheSegmentBeforeTheFirstFrame) {
    int calls = 0;
    // The hook runs once, before any frame, and drops every request, so the single broadcast gets
    // a negative result and one lost request is counted.
    sim_set_open_hook([&calls](sim_segment& segment) {
        ++calls;
        sim_faults faults;
        faults.request_loss = 1.0;
        segment.set_faults(faults);
    });
    ASSERT_EQ(ecat_port_open(*port_, "sim:timing=fast"), 1);
    EXPECT_EQ(calls, 1);
    uint8_t identity[2] = {};
    EXPECT_LT(brd(0, 2, identity), 0) << "every frame lost";
    EXPECT_EQ(sim_last_opened_segment()->counters().requests_lost, 1u);
}

// --- Capture-device faults, each at probability 1 ---

struct device_fault_case {
    const char* what;  // the test's name: letters only
    // Applied to a default sim_faults, so each case turns on only its own fault.
    void (*set)(sim_faults&);
    std::vector<const char*>
        arrivals;   // what the device delivers after one APWR: "reply", "foreign"
    bool executed;  // whether the write reached the slave
};

// Printed by name, so that the discovered test names stay the same from run to run.
void PrintTo(const device_fault_case& c, std::ostream* os) {
    *os << c.what;
}

class DeviceFaults : public SimBackend, public ::testing::WithParamInterface<device_fault_case> {};

TEST_P(DeviceFaults, OneFrame) {
    const auto& c = GetParam();
    auto segment = make_segment(1);
    sim_faults faults;
    c.set(faults);
    segment->set_faults(faults);
    auto device = sim_capture_open(segment);
    // An APWR of 0x42 to register 0x1000 with index 5, which identifies the reply.
    std::vector<uint8_t> frame = build_frame({{ECAT_CMD_APWR, 0, 0x1000, {0x42}, 0, 5}});
    ASSERT_EQ(device->send(frame.data(), static_cast<int>(frame.size())), 0);
    std::vector<std::string> arrived;
    capture_packet packet;
    // Every packet the device has ready is drained without moving the clock, and fast timing makes
    // the reply ready at once.
    while (device->receive(packet) == capture_receive_result::packet) {
        // A reply is recognised by the frame's length, the EtherCAT EtherType 0x88A4 at bytes
        // 12-13 and index 5 at byte 17; anything else counts as foreign.
        const bool ours = packet.captured_length == frame.size() && packet.data[12] == 0x88 &&
                          packet.data[13] == 0xA4 && packet.data[17] == 5;
        arrived.push_back(ours ? "reply" : "foreign");
    }
    EXPECT_EQ(arrived, std::vector<std::string>(c.arrivals.begin(), c.arrivals.end()));
    // The register reads 0x42 only when the write reached the slave, and ReplyLoss executes the
    // write although no reply comes back.
    EXPECT_EQ(segment->slave(1).reg8(0x1000), c.executed ? 0x42 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    AtProbabilityOne, DeviceFaults,
    ::testing::Values(
        device_fault_case{"None", [](sim_faults&) {}, {"reply"}, true},
        device_fault_case{"RequestLoss", [](sim_faults& f) { f.request_loss = 1; }, {}, false},
        device_fault_case{"ReplyLoss", [](sim_faults& f) { f.reply_loss = 1; }, {}, true},
        device_fault_case{
            "Duplicate", [](sim_faults& f) { f.duplicate_reply = 1; }, {"reply", "reply"}, true},
        device_fault_case{
            "Foreign", [](sim_faults& f) { f.foreign_frame = 1; }, {"foreign", "reply"}, true}),
    [](const ::testing::TestParamInfo<device_fault_case>& info) {
        // The name is the case's what field, which is why that field holds letters only.
        return std::string(info.param.what);
    });

TEST_F(SimBackend, LateReplyArrivesDuringALaterTransaction) {
    auto segment = make_segment(1);
    sim_faults faults;
    faults.late_reply = 1;
    faults.late_reply_frames = 2;
    segment->set_faults(faults);
    auto device = sim_capture_open(segment);
    capture_packet packet;
    std::vector<int> indexes;
    // Replies are drained after each send, so a late copy shows where it lands among the replies
    // to frames 1, 2 and 3.
    for (uint8_t index = 1; index <= 3; ++index) {
        std::vector<uint8_t> frame = build_frame({{ECAT_CMD_BRD, 0, 0, {0}, 0, index}});
        ASSERT_EQ(device->send(frame.data(), static_cast<int>(frame.size())), 0);
        while (device->receive(packet) == capture_receive_result::packet) {
            indexes.push_back(packet.data[17]);
        }
    }
    // The copy of reply 1 arrives two frames later, ahead of reply 3.
    EXPECT_EQ(indexes, (std::vector<int>{1, 2, 1, 3}));
}

// --- Slave faults ---

TEST_F(SimBackend, NackBurstBusyStuckAndBitFlip) {
    auto segment = make_segment(1);
    sim_faults faults;
    faults.nack_burst = 1;
    faults.nack_burst_length = 3;
    faults.busy_stuck = 1;
    faults.busy_stuck_us = 30000;
    segment->set_faults(faults);
    open(segment);
    // A read of word 0: the nack burst makes it go unacknowledged, and the stuck fault holds busy.
    EXPECT_EQ(apwr(1, 0x0502, command_block(0x0100, 0)), 1);
    uint8_t status[2] = {};
    EXPECT_EQ(aprd(1, 0x0502, 2, status), 1);
    EXPECT_TRUE(status[1] & 0x80) << "busy, held by the stuck fault";
    time_.advance_us(30000);
    EXPECT_EQ(aprd(1, 0x0502, 2, status), 1);
    // In the high status byte, 0x80 is busy and 0x20 is the acknowledge error.
    EXPECT_EQ(status[1] & 0xA0, 0x20) << "idle, not acknowledged";
    EXPECT_EQ(segment->counters().nacks_injected, 1u);
    // The burst of three has used one NACK on this command, leaving two.
    EXPECT_EQ(segment->fault_state().nack_burst_left, 2u);

    // The faults are reset so that only the bit flip is active for the write.
    faults = sim_faults{};
    faults.bit_flip = 1;
    segment->set_faults(faults);
    EXPECT_EQ(apwr(1, 0x0508, le16(0x0000)), 1);
    EXPECT_EQ(apwr(1, 0x0502, command_block(0x0201, 9)), 1);
    const auto& e = segment->slave(1).eeprom();
    // Word 9 is bytes 18 and 19, and zero was written, so a single set bit means exactly one
    // flipped bit.
    const uint16_t stored = static_cast<uint16_t>(e[18] | (e[19] << 8));
    EXPECT_EQ(__builtin_popcount(stored), 1) << "exactly one bit flipped: " << stored;
}

TEST_F(SimBackend, SilentSlaveEitherBreaksTheChainOrStopsProcessing) {
    for (sim_silence mode : {sim_silence::frames_lost, sim_silence::not_processing}) {
        auto segment = make_segment(3);
        sim_faults faults;
        faults.silent_slave = 2;
        faults.silent_after_frame = 2;
        faults.silence = mode;
        segment->set_faults(faults);
        ecat_port_close(*port_);
        open(segment);
        uint8_t identity[2] = {};
        // The first two frames reach all three slaves before the silence begins.
        EXPECT_EQ(brd(0, 2, identity), 3);
        EXPECT_EQ(brd(0, 2, identity), 3);
        if (mode == sim_silence::frames_lost) {
            // With frames lost, the chain is broken and no frame returns; with not_processing, the
            // frame comes back but slave 2 no longer counts.
            EXPECT_LT(brd(0, 2, identity), 0);
            EXPECT_GT(segment->counters().frames_silenced, 0u);
        } else {
            EXPECT_EQ(brd(0, 2, identity), 2);
            // Slave 3 keeps its position; slave 2 no longer answers.
            EXPECT_EQ(aprd(3, 0, 2, identity), 1);
            EXPECT_EQ(aprd(2, 0, 2, identity), 0);
        }
    }
}

// The same seed gives the same faults; the run's results and counters repeat exactly.
struct run_record {
    std::vector<int> results;
    sim_counters counters;
    std::vector<uint8_t> eeprom;
};

run_record seeded_run(uint64_t seed) {
    // Sets up its own backend, clock and guard, so each run starts from the same virtual time.
    sim_register_capture_backend();
    ecat_virtual_time time(1000000, 1);
    ecat_clock_source_guard guard(time);
    sim_set_open_hook([seed](sim_segment& segment) {
        sim_faults f;
        f.seed = seed;
        // Every fault has probability 0.1, so that over 40 rounds some of them occur.
        f.request_loss = 0.1;
        f.reply_loss = 0.1;
        f.duplicate_reply = 0.1;
        f.late_reply = 0.1;
        f.foreign_frame = 0.1;
        f.nack_burst = 0.1;
        f.nack_burst_length = 2;
        f.busy_stuck = 0.1;
        f.busy_stuck_us = 500;
        f.bit_flip = 0.1;
        segment.set_faults(f);
    });
    auto port = std::make_unique<ecat_port>();
    run_record record;
    // A failed open returns an empty record, which the test's size check then catches.
    if (ecat_port_open(*port, "sim:slaves=2,size=256") != 1)
        return record;
    for (uint16_t w = 0; w < 40; ++w) {
        // Both bytes equal w, so w = 3 gives 0x0303.
        const std::vector<uint8_t> data = le16(static_cast<uint16_t>(w * 0x0101));
        record.results.push_back(ecat_autoinc_write(*port, 0, 0x0508, 2, data.data(), 2000));
        const auto block = command_block(0x0201, w);
        record.results.push_back(ecat_autoinc_write(*port, 0, 0x0502, 6, block.data(), 2000));
        ecat_delay_us(400);
        uint8_t status[2] = {};
        record.results.push_back(ecat_autoinc_read(*port, 0, 0x0502, 2, status, 2000));
        // The raw status word is recorded too, so a difference in busy or error bits shows in the
        // comparison.
        record.results.push_back(status[0] | (status[1] << 8));
    }
    ecat_port_close(*port);
    sim_set_open_hook({});
    // The segment is still reachable after the close and supplies the counters and slave 1's
    // EEPROM.
    auto segment = sim_last_opened_segment();
    record.counters = segment->counters();
    record.eeprom = segment->slave(1).eeprom();
    return record;
}

TEST(SimFaultDeterminism, SameSeedSameRunOtherSeedOtherRun) {
    const run_record a = seeded_run(7);
    const run_record b = seeded_run(7);
    const run_record c = seeded_run(8);
    ASSERT_EQ(a.results.size(), 160u);
    EXPECT_EQ(a.results, b.results);
    EXPECT_EQ(a.eeprom, b.eeprom);
    EXPECT_EQ(std::memcmp(&a.counters, &b.counters, sizeof(sim_counters)), 0);
    EXPECT_GT(a.counters.requests_lost + a.counters.replies_lost, 0u) << "faults did happen";
    EXPECT_GT(a.counters.bits_flipped, 0u);
    EXPECT_NE(a.results, c.results);
}

}  // namespace
