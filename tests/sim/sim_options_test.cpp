// The simulator's option list: accepted forms, defaults, and clear refusals.
#include "sim_options.h"

#include <gtest/gtest.h>

namespace {

// Empty text is accepted and leaves every field at its starting value, so these expectations pin
// the defaults: one slave, 2048 bytes, 8-byte reads, real timing, no write delay and no file
// names.
TEST(SimOptions, EmptyKeepsTheDefaults) {
    sim_options o;
    std::string error;
    ASSERT_TRUE(sim_parse_options("", o, error));
    EXPECT_EQ(o.slaves, 1);
    EXPECT_EQ(o.size, 2048);
    EXPECT_EQ(o.read, 8);
    EXPECT_TRUE(o.real_timing);
    EXPECT_EQ(o.twr_us, 0u);
    EXPECT_TRUE(o.eeprom.empty());
    EXPECT_TRUE(o.save.empty());
}

TEST(SimOptions, EveryKey) {
    sim_options o;
    std::string error;
    // All single-valued keys go in one comma-separated list; the values come back as given, and
    // timing=fast is what turns real_timing off.
    ASSERT_TRUE(sim_parse_options(
        "slaves=3,size=4096,eeprom=in.bin,read=4,timing=fast,twr=5000,save=dir/out.bin", o, error))
        << error;
    EXPECT_EQ(o.slaves, 3);
    EXPECT_EQ(o.size, 4096);
    EXPECT_EQ(o.eeprom, "in.bin");
    EXPECT_EQ(o.read, 4);
    EXPECT_FALSE(o.real_timing);
    EXPECT_EQ(o.twr_us, 5000u);
    EXPECT_EQ(o.save, "dir/out.bin");

    sim_options more;
    // Per-slave eeprom keys carry the slave number in the key itself; slave_eeprom gains an entry
    // only for each numbered key given, so it holds exactly two here.
    ASSERT_TRUE(sim_parse_options("slaves=3,eeprom2=b.bin,eeprom3=c.bin,emulation=170000,saveall=d",
                                  more, error))
        << error;
    EXPECT_EQ(more.slave_eeprom.at(2), "b.bin");
    EXPECT_EQ(more.slave_eeprom.at(3), "c.bin");
    EXPECT_EQ(more.slave_eeprom.size(), 2u);
    EXPECT_EQ(more.emulation_us, 170000u);
    EXPECT_EQ(more.saveall, "d");

    sim_options late;
    // latency takes a base and an optional jitter after a colon, both in microseconds; without the
    // colon the jitter stays zero.
    ASSERT_TRUE(sim_parse_options("latency=250:40", late, error)) << error;
    EXPECT_EQ(late.latency_us, 250u);
    EXPECT_EQ(late.latency_jitter_us, 40u);
    sim_options steady;
    ASSERT_TRUE(sim_parse_options("latency=100", steady, error)) << error;
    EXPECT_EQ(steady.latency_us, 100u);
    EXPECT_EQ(steady.latency_jitter_us, 0u);

    sim_options units;
    // units takes an optional gap after a colon; when it is left out the gap keeps its default of
    // 300 ms.
    ASSERT_TRUE(sim_parse_options("units=5", units, error)) << error;
    EXPECT_EQ(units.units, 5);
    EXPECT_EQ(units.unit_gap_ms, 300u) << "the gap's default";
    sim_options quick;
    ASSERT_TRUE(sim_parse_options("units=3:20", quick, error)) << error;
    EXPECT_EQ(quick.units, 3);
    EXPECT_EQ(quick.unit_gap_ms, 20u);
}

TEST(SimOptions, Bounds) {
    struct bound_case {
        const char* text;
        bool ok;
    };
    // Values just inside and just outside each range. size must also be a power of two between 128
    // and 65536, so 3000 fails though in range. read accepts only 4 or 8. A colon form needs
    // digits on both sides and exactly one colon, and decimals are refused.
    const bound_case cases[] = {
        {"slaves=1", true},     {"slaves=1024", true},  {"slaves=0", false},
        {"slaves=1025", false}, {"size=128", true},     {"size=65536", true},
        {"size=64", false},     {"size=131072", false}, {"size=3000", false},
        {"read=4", true},       {"read=8", true},       {"read=2", false},
        {"twr=0", true},        {"twr=1000000", true},  {"twr=1000001", false},
        {"timing=real", true},  {"timing=slow", false},
        {"emulation=0", true},  {"emulation=10000000", true}, {"emulation=10000001", false},
        {"eeprom1=a", true},    {"eeprom1024=a", true}, {"eeprom1025=a", false},
        {"eeprom0=a", false},
        {"latency=0", true},    {"latency=250", true},  {"latency=1000000", true},
        {"latency=1000001", false}, {"latency=250:50", true}, {"latency=250:1000001", false},
        {"latency=", false},    {"latency=:5", false},  {"latency=250:", false},
        {"latency=-1", false},  {"latency=250:5:5", false}, {"latency=2.5", false},
        {"units=1", true},      {"units=1000000", true}, {"units=0", false},
        {"units=1000001", false}, {"units=2:0", true}, {"units=2:3600000", true},
        {"units=2:3600001", false}, {"units=", false}, {"units=:5", false},
        {"units=2:", false},    {"units=2:5:5", false},
    };
    for (const auto& c : cases) {
        // Fresh options and a fresh error string for each case, so an earlier case cannot leave
        // state behind.
        sim_options o;
        std::string error;
        EXPECT_EQ(sim_parse_options(c.text, o, error), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            // A refusal must always explain itself; an empty message counts as a failure even when
            // the result is correct.
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(SimOptions, RefusalsNameTheProblem) {
    struct refusal_case {
        const char* text;
        const char* error_contains;
    };
    // Number fields refuse a sign, a leading space, trailing letters and a value too large for the
    // type, and quote the offending text back. Unknown keys list the known ones.
    const refusal_case cases[] = {
        {"speed=3", "unknown simulator option 'speed'"},
        {"slaves", "not of the form key=value"},
        {"slaves=2,", "empty simulator option"},
        {",slaves=2", "empty simulator option"},
        {"slaves=2,slaves=3", "given twice"},
        {"slaves=-1", "slaves must be a whole number from 1 to 1024, not '-1'"},
        {"slaves=+2", "not '+2'"},
        {"slaves= 2", "not ' 2'"},
        {"slaves=2x", "not '2x'"},
        {"slaves=99999999999999999999999", "slaves must be"},
        {"size=1000", "size must be a power of two"},
        {"read=16", "read must be 4 or 8"},
        {"timing=", "timing must be real or fast"},
        {"twr=1e3", "twr must be"},
        {"eeprom=", "eeprom needs a file name"},
        {"save=", "save needs a file name"},
        {"saveall=", "saveall needs a folder name"},
        {"emulation=x", "emulation must be a whole number of microseconds"},
        {"eeprom2=a,eeprom2=b", "'eeprom2' given twice"},
        {"eepromx=a", "'eepromx' must name a slave"},
        {"eeprom2=", "eeprom2 needs a file name"},
        {"bogus=1", "known: slaves, size, eeprom, eepromN"},
    };
    for (const auto& c : cases) {
        sim_options o;
        std::string error;
        EXPECT_FALSE(sim_parse_options(c.text, o, error)) << c.text;
        // Messages are matched by substring, so they may carry more text than the fragment given.
        EXPECT_NE(error.find(c.error_contains), std::string::npos) << c.text << " gave: " << error;
    }
}

}  // namespace
