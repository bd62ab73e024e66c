// `program` on simulated slaves: differential writes, refusals before any write, backups, faults
// and interruptions.
#include <algorithm>

#include "exit_status.h"
#include "ops_fixture.h"

namespace {

class program_test : public ops_fixture {
  protected:
    // The selection text is parsed as given, for example "all", "1,3" or "2"; a parse failure is
    // recorded but the request is still returned.
    program_request request_for(const sii_image& image, const char* slaves = "all") {
        program_request request;
        std::string error;
        EXPECT_TRUE(slave_selection_parse(slaves, request.slaves, error)) << error;
        request.image = image;
        request.backup_folder = folder_.string();
        return request;
    }
    ops_report program(const program_request& request) {
        ops_context c = context();
        return ops_program(c, request);
    }
};

// XOR with 0x5A5A changes every listed word, so each one is certain to differ from the input. The
// word must exist, since its value is dereferenced unchecked.
sii_image changed(sii_image image, std::initializer_list<uint32_t> words) {
    for (const uint32_t w : words)
        image.set_word(w, static_cast<uint16_t>(*image.word(w) ^ 0x5A5A));
    return image;
}

TEST_F(program_test, writes_only_the_differing_words_of_every_slave_and_verifies) {
    const sii_image before = test_image(0x51, 0x1000);
    make_segment(3, before.bytes);
    const sii_image image = changed(before, {0x50, 0x51, 0x90});
    const std::vector<uint8_t> eeprom_before = eeprom(1);

    const ops_report report = program(request_for(image));

    EXPECT_EQ(report.exit, OPS_EXIT_DONE);
    ASSERT_EQ(report.slaves.size(), 3u);
    // Three changed words on each of three slaves is 9 words; the counter proves no other word was
    // rewritten.
    EXPECT_EQ(words_written(), 9u);  // 3 words on each of 3 slaves, nothing else
    const std::vector<std::filesystem::path> files = backups();
    ASSERT_EQ(files.size(), 3u);
    for (int slave = 1; slave <= 3; ++slave) {
        const slave_report& s = report.slaves[slave - 1];
        EXPECT_EQ(s.position, slave);
        EXPECT_EQ(s.outcome, slave_outcome::verified);
        EXPECT_EQ(s.words_written, 3u);
        EXPECT_EQ(s.differing_words(), 0u);
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), eeprom(slave).begin()));
        // The backup holds what the Size word says the EEPROM held: all 2048 bytes before.
        ASSERT_TRUE(s.backup.has_value());
        // The segment's EEPROM is 2048 bytes (the 512-byte image plus 0xFF fill), and the backup
        // must equal that whole pre-write content.
        EXPECT_EQ(file_bytes(*s.backup), eeprom_before);
    }
}

TEST_F(program_test, full_writes_every_word_and_an_equal_slave_gets_no_write_or_backup) {
    const sii_image image = test_image(0x51, 0x1000);
    make_segment(1, image.bytes);

    // An image equal to the EEPROM is still verified, but nothing is written and no backup is
    // made.
    const ops_report equal = program(request_for(image));
    EXPECT_EQ(equal.slaves[0].outcome, slave_outcome::verified);
    EXPECT_EQ(words_written(), 0u);
    EXPECT_FALSE(equal.slaves[0].backup.has_value());
    EXPECT_TRUE(backups().empty());

    program_request full = request_for(image);
    full.full = true;
    const ops_report report = program(full);
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::verified);
    // With full set every word of the 512-byte image is written (256 words), even though none
    // differ.
    EXPECT_EQ(report.slaves[0].words_written, image.word_count());
    EXPECT_EQ(words_written(), image.word_count());
}

struct refusal_case {
    const char* name;
    sii_image present;
    sii_image image;
    slave_outcome outcome;
    int exit;
    // Cases default to expecting a forced run to verify; only the image too large for the
    // segment's EEPROM turns this off.
    bool forced_verifies = true;  // false where the image cannot fit the EEPROM at all
};

sii_image with_bad_checksum(sii_image image) {
    // Flipping bit 0 of the stored checksum word leaves the header checksum wrong while every
    // other byte stays as it was.
    image.set_word(SII_WORD_CHECKSUM, static_cast<uint16_t>(*image.word(SII_WORD_CHECKSUM) ^ 1));
    return image;
}

TEST_F(program_test, refusals_write_nothing_and_force_overrides_them) {
    // Checksum and size refusals exit as unsound, vendor or product mismatches as identity. In the
    // second case the present Size word says 512 bytes (512/128 - 1 = 3) while the image is 1024
    // bytes. The third case starts from a blank EEPROM with a 4096-byte image.
    const refusal_case cases[] = {
        {"image checksum wrong", test_image(0x51, 0x1000),
         with_bad_checksum(test_image(0x51, 0x1000, 512)), slave_outcome::refused_checksum,
         OPS_EXIT_UNSOUND},
        {"image larger than the Size word's EEPROM", test_image(0x51, 0x1000, 256, 512),
         test_image(0x51, 0x1000, 1024), slave_outcome::refused_size, OPS_EXIT_UNSOUND},
        {"image larger than the small class", std::vector<uint8_t>{},
         test_image(0x51, 0x1000, 4096, 4096), slave_outcome::refused_size, OPS_EXIT_UNSOUND,
         false},
        {"other vendor", test_image(0x51, 0x1000), test_image(0x52, 0x1000),
         slave_outcome::refused_identity, OPS_EXIT_IDENTITY},
        {"other product", test_image(0x51, 0x1000), test_image(0x51, 0x1001),
         slave_outcome::refused_identity, OPS_EXIT_IDENTITY},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        make_segment(1, c.present.bytes);
        const std::vector<uint8_t> before = eeprom(1);
        const ops_report refused = program(request_for(c.image));
        EXPECT_EQ(refused.exit, c.exit);
        EXPECT_EQ(refused.slaves[0].outcome, c.outcome);
        EXPECT_FALSE(refused.slaves[0].message.empty());
        EXPECT_EQ(words_written(), 0u);
        EXPECT_EQ(eeprom(1), before);
        EXPECT_TRUE(backups().empty());

        // The forced run uses the same segment and image; with force set, the refusal no longer
        // stops the write.
        if (c.forced_verifies) {
            program_request forced = request_for(c.image);
            forced.force = true;
            const ops_report report = program(forced);
            EXPECT_EQ(report.slaves[0].outcome, slave_outcome::verified)
                << report.slaves[0].message;
            EXPECT_TRUE(std::equal(c.image.bytes.begin(), c.image.bytes.end(), eeprom(1).begin()));
        }
        // The forced run leaves a backup, so the folder is emptied for the next case's no-backup
        // expectation.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
}

TEST_F(program_test, a_blank_or_corrupt_header_is_no_identity) {
    const sii_image image = test_image(0x51, 0x1000);
    // An all-0xFF EEPROM and a header with a wrong checksum give no identity to compare, so the
    // image is written and verified without force.
    for (const sii_image& present : {sii_image{}, with_bad_checksum(test_image(0x77, 0x7777))}) {
        make_segment(1, present.bytes);
        const ops_report report = program(request_for(image));
        EXPECT_EQ(report.slaves[0].outcome, slave_outcome::verified) << report.slaves[0].message;
    }
}

TEST_F(program_test, one_refused_slave_stops_every_write_and_the_others_say_how_they_differ) {
    const sii_image image = test_image(0x51, 0x1000);
    // Slave 1 keeps the equal image, slave 2 gets vendor 0x99's header, and slave 3 gets one
    // changed byte.
    make_segment(3, image.bytes);
    const sii_image other = test_image(0x99, 0x1000);
    std::copy(other.bytes.begin(), other.bytes.end(), eeprom(2).begin());
    // Byte 0x100 is part of word 0x80 (0x100 / 2), so slave 3 differs only in that single word.
    eeprom(3)[0x100] ^= 0xFF;  // slave 3 differs in word 0x80

    const ops_report report = program(request_for(image));

    EXPECT_EQ(report.exit, OPS_EXIT_IDENTITY);
    EXPECT_EQ(words_written(), 0u);
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::equal);
    EXPECT_EQ(report.slaves[1].outcome, slave_outcome::refused_identity);
    EXPECT_EQ(report.slaves[2].outcome, slave_outcome::differ);
    ASSERT_EQ(report.slaves[2].differing_ranges.size(), 1u);
    EXPECT_EQ(report.slaves[2].differing_ranges[0], (sii_word_range{0x80, 0x80}));
}

TEST_F(program_test, an_absent_slave_ends_before_any_eeprom_command) {
    make_segment(2, {});
    // Only two slaves exist, so selecting 1 and 3 ends with a missing-slave exit before any EEPROM
    // command.
    const ops_report report = program(request_for(test_image(0x51, 0x1000), "1,3"));
    EXPECT_EQ(report.exit, OPS_EXIT_NO_SLAVE);
    EXPECT_NE(report.error.find("slave 3"), std::string::npos);
    EXPECT_EQ(segment_->counters().eeprom_commands, 0u);
}

TEST_F(program_test, a_slave_that_stops_answering_mid_write_is_a_fault_and_the_others_finish) {
    const sii_image before = test_image(0x51, 0x1000);
    make_segment(3, before.bytes);
    const sii_image image = changed(before, {0x50, 0x51, 0x52, 0x53, 0x54, 0x55});
    // When slave 2 has written 2 words, it stops processing frames; slaves 1 and 3 are unaffected.
    progress_.action = [this](const slave_progress& p) {
        if (p.position == 2 && p.stage == progress_stage::writing && p.words_written == 2) {
            sim_faults faults;
            faults.silent_slave = 2;
            faults.silence = sim_silence::not_processing;
            segment_->set_faults(faults);
        }
    };

    const ops_report report = program(request_for(image));

    EXPECT_EQ(report.exit, OPS_EXIT_DEVICE_FAULT);
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::verified);
    EXPECT_EQ(report.slaves[2].outcome, slave_outcome::verified);
    const slave_report& cut = report.slaves[1];
    EXPECT_EQ(cut.outcome, slave_outcome::device_fault);
    // The report names exactly the words the EEPROM took, and those still to write.
    const uint32_t changed_words =
        static_cast<uint32_t>(differing_words(before.bytes, eeprom(2)).size());
    // The words the EEPROM actually took are counted by comparing it with the original, and the
    // report must give that same number.
    EXPECT_EQ(cut.words_written, changed_words);
    EXPECT_LT(cut.words_written, 6u);
    EXPECT_EQ(cut.differing_words(), 6u - changed_words);
}

// A cable pulled during the write: where the adapter's link is down the report says so, how many
// words were written and what to do; where it is up, the slave stopped answering.
TEST_F(program_test, a_link_gone_down_during_the_write_is_said_so_with_the_words_written) {
    for (const bool down : {true, false}) {
        SCOPED_TRACE(down ? "link down" : "link up");
        // link_down_ must be set before make_segment, which copies it into the link request. The
        // lambda also checks that the link asks about adapter qvm0.
        link_down_ = [down](const std::string& adapter) {
            EXPECT_EQ(adapter, "qvm0");
            return down;
        };
        const sii_image before = test_image(0x51, 0x1000);
        make_segment(1, before.bytes);
        const sii_image image = changed(before, {0x50, 0x51, 0x52, 0x53, 0x54, 0x55});
        // After 2 words are written to slave 1, its frames start getting lost.
        progress_.action = [this](const slave_progress& p) {
            if (p.stage == progress_stage::writing && p.words_written == 2) {
                sim_faults faults;
                faults.silent_slave = 1;
                faults.silence = sim_silence::frames_lost;
                segment_->set_faults(faults);
            }
        };

        const ops_report report = program(request_for(image));

        EXPECT_EQ(report.exit, OPS_EXIT_DEVICE_FAULT);
        ASSERT_EQ(report.slaves.size(), 1u);
        const slave_report& s = report.slaves[0];
        EXPECT_EQ(s.outcome, slave_outcome::device_fault);
        const uint32_t written = static_cast<uint32_t>(differing_words(before.bytes, eeprom(1)).size());
        EXPECT_EQ(s.words_written, written);
        // Whether the link reports down decides the message: down gives the cable advice with the
        // count of words written, up says only that the slave stopped answering.
        EXPECT_EQ(s.message,
                  down ? "the link of qvm0 went down during the write; " + std::to_string(written) +
                             " words were written; connect the cable and run the same command "
                             "again: it writes only what is left"
                       : std::string("the slave stopped answering"));
    }
}

TEST_F(program_test,
       an_interrupted_program_keeps_its_backup_and_a_later_one_finishes_by_difference) {
    const sii_image before = test_image(0x51, 0x1000);
    make_segment(1, before.bytes);
    const sii_image image = changed(before, {0x50, 0x60, 0x70, 0x80, 0x90, 0xA0});
    // Cancellation is requested once 2 words are written; the operation then ends as interrupted.
    progress_.action = [this](const slave_progress& p) {
        if (p.stage == progress_stage::writing && p.words_written == 2)
            cancel_.store(true);
    };

    const ops_report interrupted = program(request_for(image));

    EXPECT_EQ(interrupted.exit, OPS_EXIT_INTERRUPTED);
    const slave_report& s = interrupted.slaves[0];
    EXPECT_EQ(s.outcome, slave_outcome::interrupted);
    const uint64_t first_words = words_written();
    EXPECT_EQ(s.words_written, first_words);
    EXPECT_LT(first_words, 6u);
    EXPECT_EQ(s.differing_words(), 6u - first_words);
    // The backup made before the first word is written survives the interruption.
    ASSERT_TRUE(s.backup.has_value());
    EXPECT_EQ(backups().size(), 1u);

    cancel_.store(false);
    progress_.action = nullptr;
    // The second run on the same segment compares again and writes only the words still differing.
    // The segment's counter then reaches all 6.
    const ops_report rest = program(request_for(image));
    EXPECT_EQ(rest.exit, OPS_EXIT_DONE);
    EXPECT_EQ(rest.slaves[0].words_written, 6u - first_words);
    EXPECT_EQ(words_written(), 6u);
}

TEST_F(program_test, words_that_do_not_read_back_equal_fail_the_verification) {
    const sii_image before = test_image(0x51, 0x1000);
    make_segment(2, before.bytes);
    const sii_image image = changed(before, {0x50, 0x51});
    sim_faults faults;
    // With a flip probability of 1.0, every word stored reads back changed.
    faults.bit_flip = 1.0;  // every stored word has a bit flipped
    segment_->set_faults(faults);

    // Only slave 2 is selected, so the report has one entry.
    const ops_report report = program(request_for(image, "2"));

    EXPECT_EQ(report.exit, OPS_EXIT_DIFFERS);
    ASSERT_EQ(report.slaves.size(), 1u);
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::verify_failed);
    ASSERT_EQ(report.slaves[0].differing_ranges.size(), 1u);
    // The two failed adjacent words 0x50 and 0x51 are reported as one range.
    EXPECT_EQ(report.slaves[0].differing_ranges[0], (sii_word_range{0x50, 0x51}));
}

TEST_F(program_test, an_unwritable_backup_ends_the_command_before_any_write) {
    const sii_image before = test_image(0x51, 0x1000);
    make_segment(1, before.bytes);
    program_request request = request_for(changed(before, {0x50}));
    // The backup folder does not exist, so writing the backup fails and the command exits with a
    // file error before any EEPROM word is written.
    request.backup_folder = (folder_ / "removed").string();  // not there: backup_write fails

    const ops_report report = program(request);

    EXPECT_EQ(report.exit, OPS_EXIT_FILE);
    EXPECT_FALSE(report.error.empty());
    EXPECT_EQ(words_written(), 0u);
}

}  // namespace

namespace {

// --reload: the slave controller's own view after a verified write decides. A blank slave takes
// the whole configuration area at its first load; a forced image with a wrong checksum verifies
// but the ESC rejects it; a slave that loaded another alias at power-up keeps it (the alias is
// taken only at the first load), which the ESC check reports too.
TEST_F(program_test, reload_checks_what_the_slave_controller_made_of_the_header) {
    const sii_image good = test_image(0x51, 0x1000);
    sii_image with_alias = good;
    sii_set_alias(with_alias, 0x0777);
    sii_image bad_checksum = good;
    // The checksum word is set to good's word 7 with bit 0 flipped.
    bad_checksum.set_word(SII_WORD_CHECKSUM, static_cast<uint16_t>(*good.word(7) ^ 0x0001));
    struct reload_case {
        const char* name;
        std::vector<uint8_t> present;
        sii_image image;
        bool force;
        slave_outcome outcome;
        int exit;
        const char* says;
    };
    // Verified cases exit 0 and carry no expected message text. The alias case starts from the
    // header with alias 0 and writes an image whose alias is 0x0777.
    const reload_case cases[] = {
        {"blank slave, sound image", {}, with_alias, false, slave_outcome::verified, 0, ""},
        {"equal slave, nothing written", good.bytes, good, false, slave_outcome::verified, 0, ""},
        {"forced wrong checksum", {}, bad_checksum, true, slave_outcome::rejected_by_esc,
         OPS_EXIT_REJECTED_BY_ESC, "checksum error (bit 11)"},
        {"alias loaded at power-up", good.bytes, with_alias, false,
         slave_outcome::rejected_by_esc, OPS_EXIT_REJECTED_BY_ESC, "holds 0x0000"},
    };
    for (const reload_case& c : cases) {
        SCOPED_TRACE(c.name);
        make_segment(1, c.present);
        program_request request = request_for(c.image);
        request.force = c.force;
        request.reload = true;
        const ops_report report = program(request);
        ASSERT_EQ(report.slaves.size(), 1u) << report.error;
        EXPECT_EQ(report.slaves[0].outcome, c.outcome) << report.slaves[0].message;
        EXPECT_EQ(report.exit, c.exit);
        if (c.outcome == slave_outcome::rejected_by_esc) {
            EXPECT_NE(report.slaves[0].message.find("the slave controller rejects the header: "),
                      std::string::npos);
            EXPECT_NE(report.slaves[0].message.find(c.says), std::string::npos)
                << report.slaves[0].message;
        }
        // Whatever the reload reports, the EEPROM holds the written image.
        EXPECT_TRUE(std::equal(c.image.bytes.begin(), c.image.bytes.end(), eeprom(1).begin()))
            << "the EEPROM holds the image either way";
    }
    // Without --reload the forced image is only verified.
    make_segment(1, {});
    program_request request = request_for(bad_checksum);
    request.force = true;
    EXPECT_EQ(program(request).exit, OPS_EXIT_DONE);
}

}  // namespace
