// `program` and `verify` with an image chosen per slave from its present header (the `--esi`
// path), on simulated slaves: each slave its own image, an unmatched slave stops every write
// unless skipped, and a chosen image with a wrong checksum stops them all.
#include <algorithm>
#include <map>

#include "exit_status.h"
#include "ops_fixture.h"

namespace {

// Fixture for programming where the image is picked per slave by a chooser, rather than one image
// for all slaves.
class program_each_test : public ops_fixture {
  protected:
    // Images by the vendor ID in a slave's header; a vendor not listed has none.
    std::map<uint32_t, sii_image> images_;
    // Counts chooser calls; a run over three slaves is expected to call it once per slave.
    int chosen_ = 0;  // how often the chooser ran

    // The chooser looks up the slave's header vendor ID in images_. A header that does not parse,
    // or a vendor with no entry, gives a choice with no image and the message "no device".
    slave_image_chooser chooser() {
        return [this](const sii_image& header) {
            ++chosen_;
            slave_image_choice choice;
            const std::optional<sii_header> fields = sii_read_header(header);
            const auto found = fields ? images_.find(fields->vendor_id) : images_.end();
            if (found == images_.end()) {
                choice.message = "no device";
                return choice;
            }
            // The choice points into images_, which must stay alive and unchanged while
            // programming runs; std::map keeps element addresses stable when other entries are
            // added.
            choice.image = &found->second;
            choice.esi_file = "f.xml";
            // The vendor ID is printed in decimal: 0x52 gives "vendor 82" and 0x51 gives "vendor
            // 81".
            choice.esi_device = "vendor " + std::to_string(found->first);
            return choice;
        };
    }

    // All slaves are selected, backups go to the test folder, and the chooser replaces a fixed
    // image.
    program_request request(bool skip_unmatched = false) {
        program_request r;
        std::string error;
        EXPECT_TRUE(slave_selection_parse("all", r.slaves, error)) << error;
        r.backup_folder = folder_.string();
        r.choose = chooser();
        r.skip_unmatched = skip_unmatched;
        return r;
    }

    ops_report program(const program_request& r) {
        ops_context c = context();
        return ops_program(c, r);
    }

    // Slaves 1 and 3 hold vendor 0x51's old image, slave 2 vendor 0x52's; `third` replaces
    // slave 3's header with another vendor's.
    void three_slaves(uint32_t third = 0x51) {
        // All three slaves first get vendor 0x51's 512-byte image; slaves 2 and 3 are then
        // overwritten from byte 0.
        make_segment(3, test_image(0x51, 0x10, 512).bytes);
        const sii_image b = test_image(0x52, 0x20, 512);
        std::copy(b.bytes.begin(), b.bytes.end(), eeprom(2).begin());
        const sii_image c = test_image(third, 0x10, 512);
        std::copy(c.bytes.begin(), c.bytes.end(), eeprom(3).begin());
        // The new images are shorter than the present 512 bytes and differ in one word each. 0x50
        // lies inside 384 bytes (192 words) and 0x41 inside 256 bytes (128 words), and the header
        // fields are unchanged.
        sii_image new_a = test_image(0x51, 0x10, 384);
        new_a.set_word(0x50, 0xAAAA);
        sii_fix_checksum(new_a);
        images_[0x51] = new_a;
        sii_image new_b = test_image(0x52, 0x20, 256);
        new_b.set_word(0x41, 0xBBBB);
        sii_fix_checksum(new_b);
        images_[0x52] = new_b;
    }

    // Only the first image.bytes.size() bytes of the EEPROM are compared; whatever lies past the
    // image is not checked.
    bool holds(int slave, const sii_image& image) {
        return std::equal(image.bytes.begin(), image.bytes.end(), eeprom(slave).begin());
    }
};

TEST_F(program_each_test, each_slave_gets_the_image_its_header_chooses) {
    three_slaves();
    const ops_report report = program(request());
    EXPECT_EQ(report.exit, OPS_EXIT_DONE);
    // One chooser call per slave: three slaves give three calls.
    EXPECT_EQ(chosen_, 3);
    EXPECT_TRUE(holds(1, images_[0x51]));
    EXPECT_TRUE(holds(2, images_[0x52]));
    EXPECT_TRUE(holds(3, images_[0x51]));
    ASSERT_EQ(report.slaves.size(), 3u);
    for (const slave_report& s : report.slaves) {
        EXPECT_EQ(s.outcome, slave_outcome::verified) << s.position << ": " << s.message;
        EXPECT_EQ(s.esi_file, "f.xml");
    }
    EXPECT_EQ(report.slaves[1].esi_device, "vendor 82");
    EXPECT_EQ(report.slaves[1].words_written, 1u);  // only word 0x41 and nothing past 256 bytes
}

// Slave 3's vendor 0x99 has no image, and without skip_unmatched that one slave blocks every write
// and every backup. The matched slaves only report that they differ.
TEST_F(program_each_test, an_unmatched_slave_stops_every_write) {
    three_slaves(0x99);
    const std::vector<uint8_t> before = eeprom(1);
    const ops_report report = program(request());
    EXPECT_EQ(report.exit, OPS_EXIT_UNSOUND);
    EXPECT_EQ(words_written(), 0u);
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(report.slaves[2].outcome, slave_outcome::refused_no_esi);
    EXPECT_EQ(report.slaves[2].message, "no device");
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::differ);
    EXPECT_EQ(report.slaves[1].outcome, slave_outcome::differ);
    EXPECT_EQ(eeprom(1), before);
}

// With skip_unmatched the two matched slaves are backed up and written, one backup each, and slave
// 3 stays untouched. The exit still says a slave got no image.
TEST_F(program_each_test, skip_unmatched_writes_the_others) {
    three_slaves(0x99);
    const std::vector<uint8_t> third_before = eeprom(3);
    const ops_report report = program(request(true));
    EXPECT_EQ(report.exit, OPS_EXIT_UNSOUND);  // still says that a slave got no image
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::verified);
    EXPECT_EQ(report.slaves[1].outcome, slave_outcome::verified);
    EXPECT_EQ(report.slaves[2].outcome, slave_outcome::refused_no_esi);
    EXPECT_TRUE(holds(1, images_[0x51]));
    EXPECT_TRUE(holds(2, images_[0x52]));
    EXPECT_EQ(eeprom(3), third_before);
    EXPECT_EQ(backups().size(), 2u);
}

// three_slaves is rebuilt on each pass, making a new segment and fresh images, so the flipped byte
// and the word counter start clean for each value of skip.
TEST_F(program_each_test, a_chosen_image_with_a_wrong_checksum_stops_every_write) {
    for (const bool skip : {false, true}) {
        three_slaves();
        // Flipping byte 0 changes a header byte covered by the checksum, so vendor 0x52's image is
        // refused for slave 2 even though skip is set.
        images_[0x52].bytes[0] ^= 1;  // checksum no longer right
        const ops_report report = program(request(skip));
        EXPECT_EQ(report.exit, OPS_EXIT_UNSOUND) << skip;
        EXPECT_EQ(words_written(), 0u) << skip;
        EXPECT_EQ(report.slaves[1].outcome, slave_outcome::refused_checksum) << skip;
        EXPECT_EQ(report.slaves[0].outcome, slave_outcome::differ) << skip;
    }
}

// Slave 1 is given new_a's bytes beforehand and so compares equal. Slave 2 still holds the old
// 0x52 image, which differs from new_b only in word 0x41. Slave 3 has no image.
TEST_F(program_each_test, verify_compares_each_slave_with_its_own_image) {
    three_slaves(0x99);
    std::copy(images_[0x51].bytes.begin(), images_[0x51].bytes.end(), eeprom(1).begin());
    slave_selection all;
    std::string error;
    ASSERT_TRUE(slave_selection_parse("all", all, error));
    ops_context c = context();
    const ops_report report = ops_verify_each(c, all, chooser());
    EXPECT_EQ(report.exit, OPS_EXIT_UNSOUND);
    // Verification reads only; the segment counts no EEPROM word written.
    EXPECT_EQ(words_written(), 0u);
    EXPECT_EQ(report.slaves[0].outcome, slave_outcome::equal);
    EXPECT_EQ(report.slaves[1].outcome, slave_outcome::differ);
    ASSERT_EQ(report.slaves[1].differing_ranges.size(), 1u);
    EXPECT_EQ(report.slaves[1].differing_ranges[0], (sii_word_range{0x41, 0x41}));
    EXPECT_EQ(report.slaves[2].outcome, slave_outcome::refused_no_esi);
    EXPECT_EQ(report.slaves[0].esi_device, "vendor 81");
}

}  // namespace
