// `slaves`, `read`, `verify` and `alias` on simulated slaves.
#include "exit_status.h"
#include "ops_fixture.h"
#include "progress_display.h"
#include "sii_file.h"

namespace {

using device_ops_test = ops_fixture;

// Both slaves hold the same image; only slave 2's alias word is patched by hand. Its header
// therefore reads alias 7 with a stale checksum. Scan still exits OPS_EXIT_DONE because the
// checksum verdict is reported per slave.
TEST_F(device_ops_test, scan_lists_every_slave_header_with_its_checksum_verdict) {
    const sii_image image = test_image(0x51, 0x1000, 512, 1024);
    make_segment(2, image.bytes);
    // SII_WORD_ALIAS * 2 is the word's byte offset. Setting that byte to 7 gives alias 7, so the
    // low byte of a word comes first.
    eeprom(2)[SII_WORD_ALIAS * 2] = 0x07;  // alias 7 without a new checksum

    ops_context c = context();
    const ops_report report = ops_scan(c);

    EXPECT_EQ(report.exit, OPS_EXIT_DONE);
    ASSERT_EQ(report.slaves.size(), 2u);
    for (const slave_report& s : report.slaves) {
        ASSERT_TRUE(s.header.has_value());
        EXPECT_EQ(s.header->vendor_id, 0x51u);
        EXPECT_EQ(s.header->product_code, 0x1000u);
        // Revision and serial are not arguments of test_image; these are the values it fills in
        // itself.
        EXPECT_EQ(s.header->revision, 0x00010002u);
        EXPECT_EQ(s.header->serial, 0x1234u);
        EXPECT_EQ(s.header->eeprom_bytes, 1024u);
    }
    EXPECT_EQ(report.slaves[0].header->alias, 0);
    EXPECT_TRUE(report.slaves[0].header->checksum_ok);
    EXPECT_EQ(report.slaves[1].header->alias, 7);
    EXPECT_FALSE(report.slaves[1].header->checksum_ok);
}

// One case of read's size choice: eeprom_size is the simulated EEPROM, size_option the given
// --size (0 for none), and expected_bytes what must be read and saved.
struct size_case {
    const char* name;
    std::vector<uint8_t> content;
    uint32_t eeprom_size;
    uint32_t size_option;
    uint32_t expected_bytes;
};

// A size word is taken when the EEPROM can hold it, so 1024 in a 2048-byte device reads 1024. 8192
// in a 2048-byte device is rejected and 2048 read instead, as with a blank header. A given size of
// 256 wins over both.
TEST_F(device_ops_test, read_takes_the_size_word_where_plausible_else_the_class_largest) {
    const size_case cases[] = {
        {"Size word 1024", test_image(0x51, 0x1000, 512, 1024).bytes, 2048, 0, 1024},
        {"blank header, small class", {}, 2048, 0, 2048},
        {"Size word beyond the small class", test_image(0x51, 0x1000, 512, 8192).bytes, 2048, 0,
         2048},
        {"Size word 8192, large class", test_image(0x51, 0x1000, 512, 8192).bytes, 8192, 0, 8192},
        {"--size overrides", test_image(0x51, 0x1000, 512, 1024).bytes, 2048, 256, 256},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the segment, so no EEPROM contents carry from one case into the next.
        make_segment(1, c.content, c.eeprom_size);
        read_request request;
        request.slaves.positions = {1};
        request.size = c.size_option;
        // {slave} in the pattern is replaced by the slave's position, giving slave1.bin here.
        request.file = (folder_ / "slave{slave}.bin").string();
        ops_context ctx = context();
        const ops_report report = ops_read(ctx, request);
        ASSERT_EQ(report.exit, OPS_EXIT_DONE) << report.error;
        EXPECT_EQ(report.slaves[0].bytes, c.expected_bytes);
        EXPECT_EQ(report.slaves[0].file, (folder_ / "slave1.bin").string());
        const std::vector<uint8_t> bytes = file_bytes(folder_ / "slave1.bin");
        ASSERT_EQ(bytes.size(), c.expected_bytes);
        // The file must equal the first expected_bytes of the EEPROM, byte for byte.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), eeprom(1).begin()));
    }
}

TEST_F(device_ops_test, read_of_several_slaves_writes_one_file_each_in_either_format) {
    make_segment(3, test_image(0x51, 0x1000, 512, 512).bytes);
    // Changing only slave 2 proves each file comes from its own slave and not from a copy of one
    // read.
    eeprom(2)[0x150] = 0x42;  // slave 2 differs from the others
    read_request request;
    request.slaves.all = true;
    request.file = (folder_ / "s{slave}.hex").string();
    request.format = sii_file_format::hex;
    ops_context ctx = context();
    const ops_report report = ops_read(ctx, request);
    ASSERT_EQ(report.exit, OPS_EXIT_DONE) << report.error;
    for (int slave = 1; slave <= 3; ++slave) {
        const sii_load_result loaded =
            sii_load_file((folder_ / ("s" + std::to_string(slave) + ".hex")).string());
        ASSERT_TRUE(loaded.status.ok()) << loaded.status.message;
        // The size word of 512 bounds the read, so each loaded image must equal the first 512
        // bytes of its slave's EEPROM.
        EXPECT_EQ(loaded.image.bytes,
                  std::vector<uint8_t>(eeprom(slave).begin(), eeprom(slave).begin() + 512));
    }
}

// Flipping bytes 0x100, 0x102, 0x103 and 0x110 touches words 0x80, 0x81, 0x81 and 0x88 (byte / 2).
// The adjacent words 0x80 and 0x81 merge into one inclusive range and 0x88 stands alone. One
// differing slave is enough for OPS_EXIT_DIFFERS.
TEST_F(device_ops_test, verify_lists_the_differing_word_ranges) {
    const sii_image image = test_image(0x51, 0x1000);
    make_segment(2, image.bytes);
    for (const int byte : {0x100, 0x102, 0x103, 0x110})
        eeprom(2)[byte] ^= 0x01;
    ops_context c = context();
    const ops_report report = ops_verify(c, slave_selection{true, {}}, image);
    EXPECT_EQ(report.exit, OPS_EXIT_DIFFERS);
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::equal);
    EXPECT_EQ(report.slaves[1].outcome, slave_outcome::differ);
    const std::vector<sii_word_range> expected = {{0x80, 0x81}, {0x88, 0x88}};
    EXPECT_EQ(report.slaves[1].differing_ranges, expected);
}

// Each call builds a fresh context and sets one slave's alias with backups in the test folder;
// force defaults to false and position to 1.
class alias_test : public ops_fixture {
  protected:
    ops_report set_alias(uint16_t alias, bool force = false, int position = 1) {
        alias_request request;
        request.position = position;
        request.alias = alias;
        request.force = force;
        request.backup_folder = folder_.string();
        ops_context c = context();
        return ops_alias(c, request);
    }
};

// Only word 4, the alias, and word 7, the header checksum, may change. The EEPROM taken before the
// write is also what the backup file must hold.
TEST_F(alias_test, changes_only_words_4_and_7_with_a_right_checksum_and_loads_the_register) {
    make_segment(2, test_image(0x51, 0x1000).bytes);
    const std::vector<uint8_t> before = eeprom(2);

    const ops_report report = set_alias(0x1234, false, 2);

    EXPECT_EQ(report.exit, OPS_EXIT_DONE);
    const slave_report& s = report.slaves[0];
    EXPECT_EQ(s.outcome, slave_outcome::verified);
    EXPECT_EQ(s.words_written, 2u);
    EXPECT_EQ(differing_words(before, eeprom(2)), (std::vector<uint32_t>{4, 7}));
    // The first 16 bytes, words 0 to 7, are enough to read the alias and check the header
    // checksum.
    const sii_image after{std::vector<uint8_t>(eeprom(2).begin(), eeprom(2).begin() + 16)};
    EXPECT_EQ(*after.word(SII_WORD_ALIAS), 0x1234);
    EXPECT_TRUE(sii_header_checksum(after)->ok);
    EXPECT_EQ(eeprom(1), before);  // the other slave untouched
    // Slave controllers take word 4 into 0x0012 only at the first load after power-on: the
    // reload leaves the register as it was, and the report says so.
    ASSERT_TRUE(s.alias_loaded.has_value());
    EXPECT_FALSE(*s.alias_loaded);
    ASSERT_TRUE(s.backup.has_value());
    EXPECT_EQ(file_bytes(*s.backup), before);
}

// The requested alias is already stored, so nothing is written and no backup is made. alias_loaded
// is true because the register took that alias when the simulated device started.
TEST_F(alias_test, an_alias_already_in_place_writes_nothing_and_reports_the_register_holding_it) {
    sii_image present = test_image(0x51, 0x1000);
    sii_set_alias(present, 0x0BAD);
    make_segment(1, present.bytes);  // loaded at power-on: 0x0012 holds 0x0BAD

    const ops_report report = set_alias(0x0BAD);

    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::verified);
    EXPECT_EQ(report.slaves[0].words_written, 0u);
    // The fixture's own count of words written must agree with the report's zero.
    EXPECT_EQ(words_written(), 0u);
    EXPECT_FALSE(report.slaves[0].backup.has_value());
    ASSERT_TRUE(report.slaves[0].alias_loaded.has_value());
    EXPECT_TRUE(*report.slaves[0].alias_loaded);
}

// A word the EEPROM never acknowledged is a device fault (7), as `program` reports it, not a
// failed verification (1): the write cycle outlasts the bound for the second word, and the
// read-back after it shows that word unwritten.
TEST_F(alias_test, words_not_acknowledged_are_a_device_fault) {
    // The segment is rebuilt with one slave whose write cycle lasts 1200 µs. The link allows only
    // 1 ms per word, so a write cannot be seen as done in time.
    sim_segment_config config;
    config.slaves = 1;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = test_image(0x51, 0x1000).bytes;
    config.slave.timing = sim_timing::fast();
    config.slave.timing.twr_us = 1200;
    segment_ = std::make_shared<sim_segment>(config);
    link_request request;
    request.cancel = &cancel_;
    request.time = &clock_;
    request.bounds.twr_bound_ms = 1;
    // The link is reopened with the fixture's cancel flag and clock; only the write bound differs.
    link_ = device_link_open_device(sim_capture_open(segment_), request);

    const ops_report report = set_alias(0x0102);

    ASSERT_EQ(report.slaves.size(), 1u);
    const slave_report& s = report.slaves[0];
    // At most one of the two words may count as written; the exit code follows the device-fault
    // outcome.
    EXPECT_LT(s.words_written, 2u);
    EXPECT_EQ(s.outcome, slave_outcome::device_fault) << slave_outcome_name(s.outcome);
    EXPECT_EQ(report.exit, OPS_EXIT_DEVICE_FAULT);
    EXPECT_NE(s.message.find("not acknowledged"), std::string::npos) << s.message;
}

// The cable pulled while alias reads, writes or reads back (the slave's frames lost, the adapter's
// link down): the sentence names the step and the words written so far, the outcome stays a
// device fault.
TEST_F(alias_test, a_link_gone_down_says_so_in_the_step_it_happened) {
    // Each case gives the stage at which the slave falls silent and, in the writing stage, how
    // many words must be written first. sentence is the exact message expected.
    struct pulled_case {
        progress_stage stage;
        uint32_t after_words;  // in the writing stage: pulled once this many words are written
        const char* sentence;
    };
    const pulled_case cases[] = {
        {progress_stage::backup, 0,
         "the link of qvm0 went down during the read; nothing was written; connect the cable "
         "and run the same command again: it writes only what is left"},
        {progress_stage::writing, 1,
         "the link of qvm0 went down during the write; 1 word was written; connect the cable "
         "and run the same command again: it writes only what is left"},
        {progress_stage::verifying, 0,
         "the link of qvm0 went down during the read-back; 2 words were written; connect the "
         "cable and run the same command again: it writes only what is left"},
    };
    for (const pulled_case& c : cases) {
        SCOPED_TRACE(progress_stage_name(c.stage));
        // The adapter check reports qvm0 as down, which is what the expected sentences name.
        link_down_ = [](const std::string& adapter) { return adapter == "qvm0"; };
        make_segment(1, test_image(0x51, 0x1000).bytes);
        bool pulled = false;
        // The fault is injected once, at the first progress update of the chosen stage with enough
        // words done; pulled keeps it from firing again.
        progress_.action = [&](const slave_progress& p) {
            if (!pulled && p.stage == c.stage && p.words_written >= c.after_words) {
                sim_faults faults;
                faults.silent_slave = 1;
                faults.silence = sim_silence::frames_lost;
                segment_->set_faults(faults);
                pulled = true;
            }
        };

        const ops_report report = set_alias(0x0102);

        ASSERT_TRUE(pulled);
        EXPECT_EQ(report.exit, OPS_EXIT_DEVICE_FAULT);
        ASSERT_EQ(report.slaves.size(), 1u);
        EXPECT_EQ(report.slaves[0].outcome, slave_outcome::device_fault);
        EXPECT_EQ(report.slaves[0].message, c.sentence);
        // The report's count must match what reached the EEPROM, since each sentence tells the
        // user a rerun writes only what is left.
        EXPECT_EQ(report.slaves[0].words_written, words_written());
        // Cleared because the callback captures this iteration's c and pulled by reference and
        // must not run after they are gone.
        progress_.action = nullptr;
    }
}

// Changing the PDI configuration word breaks the stored header checksum. Without force, alias
// exits OPS_EXIT_UNSOUND before any backup or write; with force it writes and leaves a correct
// checksum.
TEST_F(alias_test, refuses_a_slave_whose_header_checksum_is_wrong_unless_forced) {
    sii_image present = test_image(0x51, 0x1000);
    present.set_word(SII_WORD_PDI_CONFIGURATION, 0x9999);  // the checksum no longer matches
    make_segment(1, present.bytes);

    const ops_report refused = set_alias(5);
    EXPECT_EQ(refused.exit, OPS_EXIT_UNSOUND);
    EXPECT_EQ(refused.slaves[0].outcome, slave_outcome::refused_checksum);
    EXPECT_EQ(words_written(), 0u);
    EXPECT_TRUE(backups().empty());

    const ops_report forced = set_alias(5, true);
    EXPECT_EQ(forced.slaves[0].outcome, slave_outcome::verified);
    const sii_image after{std::vector<uint8_t>(eeprom(1).begin(), eeprom(1).begin() + 16)};
    EXPECT_EQ(*after.word(SII_WORD_ALIAS), 5);
    EXPECT_TRUE(sii_header_checksum(after)->ok);
}

// What a terminal shows: per slave, the stages in the order they come, each with the bytes done
// and the stage's total as every update gave them.
struct stage_trace {
    int position;
    progress_stage stage;
    // Each pair is one update's bytes done and total, in arrival order.
    std::vector<std::pair<uint32_t, uint32_t>> done_and_total;
};

class progress_test : public ops_fixture {
  protected:
    std::vector<stage_trace> traces_;

    void SetUp() override {
        ops_fixture::SetUp();
        // Updates are grouped per slave. A new trace starts whenever a slave's latest trace has
        // another stage, so a stage that returns later for the same slave becomes a second entry.
        progress_.action = [this](const slave_progress& p) {
            auto it = std::find_if(traces_.rbegin(), traces_.rend(), [&p](const stage_trace& t) {
                return t.position == p.position;
            });
            if (it == traces_.rend() || it->stage != p.stage) {
                traces_.push_back({p.position, p.stage, {}});
                it = traces_.rbegin();
            }
            it->done_and_total.emplace_back(p.done_bytes, p.total_bytes);
        };
    }

    // Slave 1's stages in order, each checked: the total never changes within it and the bytes
    // done never go back; returns the stages with their totals.
    std::vector<std::pair<progress_stage, uint32_t>> stages_of_slave_1() const {
        std::vector<std::pair<progress_stage, uint32_t>> stages;
        for (const stage_trace& t : traces_) {
            if (t.position != 1)
                continue;
            // The first update's total stands for the whole stage, and every later update must
            // repeat it.
            const uint32_t total = t.done_and_total.front().second;
            for (size_t i = 0; i < t.done_and_total.size(); ++i) {
                EXPECT_EQ(t.done_and_total[i].second, total) << "update " << i;
                if (i > 0) {
                    EXPECT_GE(t.done_and_total[i].first, t.done_and_total[i - 1].first) << i;
                }
            }
            if (t.stage != progress_stage::writing) {  // a write counts only the words it writes
                EXPECT_EQ(t.done_and_total.back().first, total);
            }
            stages.emplace_back(t.stage, total);
        }
        return stages;
    }
};

using stages = std::vector<std::pair<progress_stage, uint32_t>>;

// The 128-byte header stage comes first, then one reading stage whose total is the full 2048 bytes
// of the size word. Its first update already lies past the header's 128 bytes.
TEST_F(progress_test, read_shows_the_header_then_the_whole_eeprom_with_one_total) {
    make_segment(2, test_image(0x51, 0x1000, 512, 2048).bytes);
    read_request request;
    request.slaves.all = true;
    request.file = (folder_ / "slave{slave}.bin").string();
    ops_context c = context();
    ASSERT_EQ(ops_read(c, request).exit, OPS_EXIT_DONE);
    EXPECT_EQ(stages_of_slave_1(),
              (stages{{progress_stage::header, 128}, {progress_stage::reading, 2048}}));
    // The reading stage counts on from the header's end.
    const auto reading = std::find_if(traces_.begin(), traces_.end(), [](const stage_trace& t) {
        return t.position == 1 && t.stage == progress_stage::reading;
    });
    ASSERT_NE(reading, traces_.end());
    EXPECT_GT(reading->done_and_total.front().first, 128u);
}

// Program reads the 512 bytes its image covers, then the whole 2048 bytes for the backup. It
// writes 2 bytes, the one changed word 0x50, and reads the 512 bytes back.
TEST_F(progress_test, program_reads_the_rest_for_the_backup_under_its_own_stage) {
    const sii_image before = test_image(0x51, 0x1000, 512, 2048);
    make_segment(1, before.bytes);
    sii_image image = before;
    image.set_word(0x50, 0x1234);
    program_request request;
    request.slaves.positions = {1};
    request.image = image;
    request.backup_folder = folder_.string();
    ops_context c = context();
    ASSERT_EQ(ops_program(c, request).exit, OPS_EXIT_DONE);
    EXPECT_EQ(stages_of_slave_1(), (stages{{progress_stage::reading, 512},
                                           {progress_stage::backup, 2048},
                                           {progress_stage::writing, 2},
                                           {progress_stage::verifying, 512}}));
}

// Alias reads the 128-byte header, then the whole 1024 bytes for the backup, and ends by reading
// the header back. The stages in between are not pinned.
TEST_F(progress_test, alias_reads_the_header_then_the_rest_for_the_backup) {
    make_segment(1, test_image(0x51, 0x1000, 512, 1024).bytes);
    alias_request request;
    request.alias = 9;
    request.backup_folder = folder_.string();
    ops_context c = context();
    ASSERT_EQ(ops_alias(c, request).exit, OPS_EXIT_DONE);
    const stages seen = stages_of_slave_1();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(progress_stage::header, 128u));
    EXPECT_EQ(seen[1], std::make_pair(progress_stage::backup, 1024u));
    EXPECT_EQ(seen.back(), std::make_pair(progress_stage::verifying, 128u));
}

}  // namespace
