// `quorvel doctor` on the in-process segment under the virtual clock: the round trip judged with
// and without latency=, a slave whose EEPROM the PDI holds, blank and corrupt headers, that
// the doctor changes nothing on the slaves, and who holds the adapter.
#include "doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "adapter_lock.h"
#include "adapter_lock_test_places.h"

#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

namespace {

// A sound 128-byte header (checksum right) for the initial EEPROM of the corrupt/sound cases.
std::string write_header_file(bool sound) {
    // The header starts as 128 zero bytes, so every field not set below (product, revision, alias
    // and the rest) reads as zero.
    std::vector<uint8_t> bytes(128, 0);
    bytes[8] = 0x51;  // vendor ID
    bytes[0x7C] = 0x0F;  // Size word: 2 KiB
    uint8_t crc = 0xFF;
    // The checksum is an MSB-first CRC-8 with polynomial 0x07 and start value 0xFF over bytes 0 to
    // 13, stored in byte 14. Any header byte below 14 changed after this loop would make the
    // stored value wrong.
    for (int i = 0; i < 14; ++i) {
        crc ^= bytes[static_cast<size_t>(i)];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    // For the corrupt file the computed checksum is XORed with a nonzero value, so the stored byte
    // can never equal the CRC of the first 14 bytes.
    bytes[14] = sound ? crc : static_cast<uint8_t>(crc ^ 0x5A);
    // The two variants get different file names because one test writes and uses both files at
    // once.
    const std::string path = ::testing::TempDir() + (sound ? "doctor_sound.bin" : "doctor_bad.bin");
    FILE* file = std::fopen(path.c_str(), "wb");
    // EXPECT rather than ASSERT, because this function returns a value. On a failed open the path
    // is still returned, and the run that uses it then fails on its own.
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// Returns the first check with this name and position, or nullptr when the report has none. Tests
// rely on nullptr to prove that the doctor skipped a check. Checks looked up without a position
// are matched against position 0; the EEPROM check is looked up at position 1.
const doctor_check* find(const doctor_report& report, const std::string& name, int position = 0) {
    for (const doctor_check& c : report.checks) {
        if (c.name == name && c.position == position)
            return &c;
    }
    return nullptr;
}

class DoctorTest : public ::testing::Test {
  protected:
    // The simulated capture backend is registered before each test body, so the "sim:" adapter
    // that run builds has something to open.
    DoctorTest() { sim_register_capture_backend(); }
    // The open hook is cleared after each test. The EEPROM test installs a lambda that captures a
    // loop variable by reference, and that lambda must not run in any later test.
    ~DoctorTest() override { sim_set_open_hook({}); }

    // Prefixes the options with "sim:". For example, "eeprom=<path>,latency=250" becomes
    // "sim:eeprom=<path>,latency=250", and every run shares the fixture's virtual clock.
    doctor_report run(const std::string& options) {
        doctor_request request;
        request.adapter = "sim:" + options;
        request.simulated = true;
        request.time = &time_;
        return doctor_run(request);
    }

    ecat_virtual_time time_;
};

TEST_F(DoctorTest, TheRoundTripIsJudgedAgainstWhatEepromWorkNeeds) {
    struct latency_case {
        const char* latency;
        doctor_verdict verdict;
        int64_t median_at_least_us;
        int exit;
    };
    // Each case gives the latency option, the expected round-trip verdict, a lower bound for the
    // median and the expected exit code. Only the problem verdict (latency=3000) raises the exit
    // to 1; a warning still exits 0.
    const latency_case cases[] = {
        {"", doctor_verdict::ok, 0, 0},
        {",latency=250", doctor_verdict::warning, 250, 0},
        {",latency=250:200", doctor_verdict::warning, 250, 0},
        {",latency=3000", doctor_verdict::problem, 3000, 1},
    };
    // A sound header keeps the EEPROM check at ok, so in these cases the exit code reflects the
    // round-trip verdict.
    const std::string sound = write_header_file(true);
    for (const latency_case& c : cases) {
        SCOPED_TRACE(c.latency);
        // SCOPED_TRACE names the latency option in any failure. The first case appends nothing, so
        // the segment runs without any latency= setting.
        const doctor_report report = run("eeprom=" + sound + c.latency);
        const doctor_check* rtt = find(report, "round_trip");
        ASSERT_NE(rtt, nullptr);
        EXPECT_EQ(rtt->verdict, c.verdict) << rtt->detail;
        ASSERT_TRUE(rtt->round_trip.has_value());
        // The median must be at least the configured latency: 250 µs gives a median of at least
        // 250, and 3000 µs at least 3000.
        EXPECT_GE(rtt->round_trip->median_us, c.median_at_least_us);
        EXPECT_LE(rtt->round_trip->min_us, rtt->round_trip->median_us);
        EXPECT_LE(rtt->round_trip->median_us, rtt->round_trip->max_us);
        // Advice is empty exactly when the verdict is ok, and present for both warning and
        // problem.
        EXPECT_EQ(rtt->verdict == doctor_verdict::ok, rtt->advice.empty());
        EXPECT_EQ(report.exit, c.exit);
        // The JSON form has to carry the same exit code and round-trip figures as the in-memory
        // report.
        const nlohmann::json json = doctor_json(report);
        EXPECT_EQ(json["exit"], c.exit);
        bool found = false;
        for (const auto& check : json["checks"]) {
            // Every check in the JSON, not only round_trip, must have the name, verdict and advice
            // keys.
            EXPECT_TRUE(check.contains("name") && check.contains("verdict") &&
                        check.contains("advice"));
            if (check["name"] == "round_trip") {
                found = true;
                EXPECT_EQ(check["verdict"], doctor_verdict_name(c.verdict));
                EXPECT_EQ(check["round_trip_us"]["median"], rtt->round_trip->median_us);
                EXPECT_TRUE(check["round_trip_us"].contains("min"));
                EXPECT_TRUE(check["round_trip_us"].contains("max"));
            }
        }
        // Fails if the JSON dropped the round_trip check, since the loop above only checks it when
        // it finds it.
        EXPECT_TRUE(found);
    }
}

TEST_F(DoctorTest, EveryEepromIsJudgedByItsHolderAndHeader) {
    struct eeprom_case {
        const char* name;
        std::string options;
        bool pdi_takes;
        doctor_verdict verdict;
        const char* detail_holds;
        int exit;
    };
    const std::string sound = write_header_file(true);
    const std::string bad = write_header_file(false);
    // Fields per case: label, adapter options, whether the PDI takes the EEPROM, expected verdict,
    // a substring of the detail and the exit code. Only the corrupt header yields exit 1. The
    // blank case passes no eeprom= option at all.
    const eeprom_case cases[] = {
        {"sound", "eeprom=" + sound, false, doctor_verdict::ok, "header sound", 0},
        {"blank", "", false, doctor_verdict::warning, "header blank", 0},
        {"corrupt", "eeprom=" + bad, false, doctor_verdict::problem, "header corrupt (checksum)", 1},
        {"pdi", "eeprom=" + sound, true, doctor_verdict::warning, "held by the PDI", 0},
        {"emulated", "eeprom=" + sound + ",emulation=2000,read=4", false, doctor_verdict::ok,
         "emulated by the slave's processor; reads 4 bytes", 0},
        {"large", "size=8192", false, doctor_verdict::warning, "over 16 Kbit", 0},
    };
    for (const eeprom_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook runs when the doctor opens the segment, before the doctor reads anything. It
        // captures c by reference, which is valid only within this loop iteration.
        sim_set_open_hook([&c](sim_segment& segment) {
            if (!c.pdi_takes)
                return;
            const uint8_t offer = 0x01;
            // This register value is later checked to be unchanged, proving the doctor wrote
            // nothing to it.
            segment.slave(1).write(0x0500, &offer, 1);
            // An ASSERT inside the lambda ends only the hook; the test goes on.
            ASSERT_TRUE(segment.slave(1).pdi_take_eeprom(true));
        });
        const doctor_report report = run(c.options);
        // Position 1 is the first slave on the segment.
        const doctor_check* eeprom = find(report, "eeprom", 1);
        ASSERT_NE(eeprom, nullptr);
        EXPECT_EQ(eeprom->verdict, c.verdict) << eeprom->detail;
        EXPECT_NE(eeprom->detail.find(c.detail_holds), std::string::npos) << eeprom->detail;
        EXPECT_EQ(report.exit, c.exit);
        // The doctor only reads: the EEPROM's holder and its content are as they were.
        const auto segment = sim_last_opened_segment();
        ASSERT_NE(segment, nullptr);
        EXPECT_EQ(segment->slave(1).pdi_has_eeprom(), c.pdi_takes);
        // Zero EEPROM write commands holds in every case, including the blank and corrupt headers
        // the doctor reports on.
        EXPECT_EQ(segment->slave(1).eeprom_counters().write_commands, 0u);
        // The register holds 0x01 only where the hook wrote it, and 0 otherwise.
        EXPECT_EQ(segment->slave(1).reg8(0x0500), c.pdi_takes ? 0x01 : 0x00);
        if (c.pdi_takes) {
            // While the PDI holds the EEPROM, the doctor must not issue even a read, since reading
            // would need the EEPROM to be taken from the PDI.
            EXPECT_EQ(segment->slave(1).eeprom_counters().read_commands, 0u)
                << "the PDI's EEPROM is not taken";
        }
    }
}

TEST_F(DoctorTest, AnAdapterThatCannotBeOpenedIsAProblem) {
    doctor_request request;
    // A segment with zero slaves is the case this test expects the doctor to judge as an adapter
    // problem.
    request.adapter = "sim:slaves=0";
    request.simulated = true;
    request.time = &time_;
    const doctor_report report = doctor_run(request);
    EXPECT_EQ(report.exit, 1);
    const doctor_check* adapter = find(report, "adapter");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->verdict, doctor_verdict::problem);
    // No round_trip check means the doctor stopped once the adapter check failed.
    EXPECT_EQ(find(report, "round_trip"), nullptr);
}

// adapter_owner: free and taken by the doctor, another program's (nothing sent, no link checks),
// and not needed on the simulated segment. The locks live in a place of this test's own.
TEST_F(DoctorTest, TheAdaptersOwnerIsACheckAndAHeldAdapterIsNotTouched) {
    // Lock places private to this test, so its locks neither see nor disturb locks held outside
    // the test.
    const test_lock_places lock_places;
    const std::vector<std::string>& places = lock_places.get();
    doctor_request request;
    // request.simulated is left unset here, so this run goes through the adapter lock.
    request.adapter = "qvdoctor0";  // no interface: the link cannot open once the lock is had
    request.time = &time_;
    request.lock_places = places;

    // With no lock held, adapter_owner is ok and the doctor goes on to the adapter check. That
    // check exists even though opening the link then fails.
    const doctor_report available = doctor_run(request);
    const doctor_check* owner = find(available, "adapter_owner");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->verdict, doctor_verdict::ok);
    EXPECT_NE(find(available, "adapter"), nullptr) << "the doctor went on to open the adapter";

    // This process takes the lock under the label "quorvel program"; the expected detail below
    // quotes this process's ID and that label.
    adapter_lock_result held = adapter_lock_take("qvdoctor0", "quorvel program", places);
    ASSERT_EQ(held.state, adapter_lock_state::held) << held.reason;
    const doctor_report in_use = doctor_run(request);
    owner = find(in_use, "adapter_owner");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->verdict, doctor_verdict::problem);
    EXPECT_EQ(owner->detail, "in use by another quorvel program (pid " +
                                 std::to_string(test_process_id()) + ": quorvel program)");
    EXPECT_EQ(in_use.exit, 1);
    // While the adapter is held, the doctor runs neither the adapter check nor the round trip, so
    // no frame is sent.
    EXPECT_EQ(find(in_use, "adapter"), nullptr) << "the doctor opened a held adapter";
    EXPECT_EQ(find(in_use, "round_trip"), nullptr);
    // The holder keeps it: the doctor took nothing from it.
    EXPECT_EQ(adapter_lock_take("qvdoctor0", "quorvel slaves", places).state,
              adapter_lock_state::in_use);

    // run() sets simulated, so even with qvdoctor0 still locked, adapter_owner is ok and says the
    // lock is not needed.
    const doctor_report simulated = run("");
    owner = find(simulated, "adapter_owner");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->verdict, doctor_verdict::ok);
    EXPECT_NE(owner->detail.find("not needed"), std::string::npos) << owner->detail;
}

}  // namespace
