// The program's plan on simulated slaves: what it shows before any write is what its execution
// does, and an image replaced after planning is what gets written.
#include "program_plan.h"

#include "exit_status.h"
#include "ops_fixture.h"

namespace {

class program_plan_test : public ops_fixture {
  protected:
    // Builds a request for one fixed image on every slave, with backups going to the test folder.
    program_request request_for(const sii_image& image, bool force = false) {
        program_request request;
        request.slaves.all = true;
        request.image = image;
        request.force = force;
        request.backup_folder = folder_.string();
        return request;
    }
};

TEST_F(program_plan_test,
       planning_writes_nothing_and_its_words_and_backups_are_what_execution_does) {
    // Both slaves start with the same 512-byte image; the new image differs from it only in words
    // 0x50 and 0x51.
    const sii_image before = test_image(0x51, 0x1000);
    make_segment(2, before.bytes);
    sii_image image = before;
    image.set_word(0x50, 0xBEEF);
    image.set_word(0x51, 0xCAFE);
    ops_context c = context();

    // Planning reads the slaves and decides the words but writes neither EEPROM words nor backup
    // files.
    const program_plan plan = ops_program_plan(c, request_for(image));
    EXPECT_EQ(words_written(), 0u);
    EXPECT_TRUE(backups().empty());
    ASSERT_EQ(plan.slaves.size(), 2u);
    for (const program_slave_plan& s : plan.slaves) {
        EXPECT_FALSE(s.settled);
        ASSERT_EQ(s.words.size(), 2u);
        EXPECT_EQ(s.words[0].address, 0x50);
        EXPECT_EQ(s.words[1].value, 0xCAFE);
        EXPECT_EQ(s.report.differing_words(), 2u);
        EXPECT_FALSE(s.backup_path.empty());
    }

    // Executing the plan writes 2 words on each of 2 slaves (4 in all) and puts each backup at the
    // path the plan named.
    const ops_report report = ops_program_execute(c, plan);
    EXPECT_EQ(report.exit, OPS_EXIT_DONE);
    EXPECT_EQ(words_written(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(report.slaves[i].backup.has_value());
        EXPECT_EQ(*report.slaves[i].backup, plan.slaves[i].backup_path);
    }
}

TEST_F(program_plan_test, a_replaced_image_is_decided_again_and_written) {
    const sii_image before = test_image(0x51, 0x1000);
    make_segment(2, before.bytes);
    ops_context c = context();
    // The image equals what both slaves hold, so each slave plan is settled, with nothing to
    // write.
    program_plan plan = ops_program_plan(c, request_for(before));
    ASSERT_TRUE(plan.slaves[1].settled);  // equal: nothing to write

    // A serial number written into slave 2's image after planning.
    sii_image serial = before;
    serial.set_dword(SII_WORD_SERIAL, 0xA0000002);
    std::string error;
    // Index 1 in the plan is the slave at position 2, whose EEPROM is checked after execution.
    ASSERT_TRUE(program_plan_replace_image(plan, 1, serial, error)) << error;
    EXPECT_FALSE(plan.slaves[1].settled);
    EXPECT_EQ(plan.slaves[1].words.size(), 2u);  // the serial's two words
    EXPECT_TRUE(plan.slaves[0].settled);

    // Only the replaced slave is written; slave 1 stays settled, so the segment counts just the 2
    // serial words.
    const ops_report report = ops_program_execute(c, plan);
    EXPECT_EQ(report.slaves[1].outcome, slave_outcome::verified);
    EXPECT_TRUE(std::equal(serial.bytes.begin(), serial.bytes.end(), eeprom(2).begin()));
    EXPECT_EQ(words_written(), 2u);

    // An image of another vendor refuses, and so every slave is left alone.
    const sii_image other = test_image(0x52, 0x1000);
    // A fresh plan from the unchanged image; replacing slave 1's image with another vendor's
    // refuses it and marks the whole plan refused.
    program_plan again = ops_program_plan(c, request_for(before));
    ASSERT_TRUE(program_plan_replace_image(again, 0, other, error)) << error;
    EXPECT_EQ(again.slaves[0].report.outcome, slave_outcome::refused_identity);
    EXPECT_TRUE(again.refused);
    EXPECT_EQ(again.slaves[1].report.message, "not written: another slave was refused");

    // Longer than what was read (without a backup only the image's range is read): planned
    // again, never guessed.
    program_request no_backup = request_for(before);
    no_backup.backup_folder.reset();
    // Without a backup folder only the image's 512 bytes were read, so a 1024-byte replacement
    // reaches past the read data. Replacement then fails with an error.
    program_plan short_read = ops_program_plan(c, no_backup);
    EXPECT_FALSE(program_plan_replace_image(short_read, 0, test_image(0x51, 0x1000, 1024), error));
    EXPECT_FALSE(error.empty());
}

TEST_F(program_plan_test, force_writes_and_still_says_what_it_overrides) {
    make_segment(1, test_image(0x51, 0x1000).bytes);
    ops_context c = context();
    const sii_image other = test_image(0x52, 0x1000);

    // The slave holds vendor 0x51, so vendor 0x52's image is refused without force.
    const program_plan refused = ops_program_plan(c, request_for(other));
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.slaves[0].report.outcome, slave_outcome::refused_identity);

    const program_plan forced = ops_program_plan(c, request_for(other, true));
    EXPECT_FALSE(forced.refused);
    EXPECT_FALSE(forced.slaves[0].settled);
    // The override text names the slave's own vendor as eight hex digits and does not mention the
    // --force option.
    EXPECT_NE(forced.slaves[0].overridden.find("this slave is vendor 0x00000051"),
              std::string::npos)
        << forced.slaves[0].overridden;
    EXPECT_EQ(forced.slaves[0].overridden.find("--force"), std::string::npos);
}

}  // namespace
