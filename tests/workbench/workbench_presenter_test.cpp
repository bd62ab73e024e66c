// The workbench presenter without a display: its operations on a simulated segment the test
// holds, their events drained as a view would, and what reaches the EEPROMs and the backups.
#include "workbench_presenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "../ops/ops_fixture.h"
#include "../support/pulled_cable.h"
#include "adapter_lock.h"
#include "sii_category_types.h"
#include "sim_backend.h"

namespace {

// A header (Size word for `eeprom_bytes`) followed by the listed categories (type, data) and the
// list's end marker; the checksum fixed.
sii_image image_with_categories(
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& categories,
    uint32_t eeprom_bytes = 2048) {
    // The header comes from test_image, with eeprom_bytes for its size. Everything after the
    // header is cut off and rebuilt from the list.
    sii_image image = test_image(0x51, 0x1000, 512, eeprom_bytes);
    image.bytes.resize(SII_WORD_FIRST_CATEGORY * 2);
    for (const auto& [type, data] : categories) {
        // The size word counts words, so odd data gets a zero byte: 5 bytes become 6, with size 3.
        std::vector<uint8_t> padded = data;
        if (padded.size() % 2)
            padded.push_back(0);
        // Each category is its type word and size word, both low byte first, then its data. Type
        // 0x8001, for example, is written as 0x01, 0x80.
        image.bytes.push_back(static_cast<uint8_t>(type));
        image.bytes.push_back(static_cast<uint8_t>(type >> 8));
        image.bytes.push_back(static_cast<uint8_t>(padded.size() / 2));
        image.bytes.push_back(static_cast<uint8_t>(padded.size() / 2 >> 8));
        image.bytes.insert(image.bytes.end(), padded.begin(), padded.end());
    }
    // Type 0xFFFF ends the category list.
    image.bytes.push_back(0xFF);
    image.bytes.push_back(0xFF);
    sii_fix_checksum(image);
    return image;
}

// A string table: a count byte, then each string as a length byte and its characters. The list
// with the one string A gives bytes 01 01 41, which image_with_categories pads to four.
std::vector<uint8_t> strings_category(const std::vector<std::string>& strings) {
    std::vector<uint8_t> data{static_cast<uint8_t>(strings.size())};
    for (const std::string& text : strings) {
        data.push_back(static_cast<uint8_t>(text.size()));
        data.insert(data.end(), text.begin(), text.end());
    }
    return data;
}

// All fields are zero except byte 3, the name index into the string table. The cases below show
// that 1 names the first string and 0 names none.
std::vector<uint8_t> general_category(uint8_t name_idx) {
    std::vector<uint8_t> data(SII_GENERAL_BYTES, 0);
    data[3] = name_idx;  // GroupIdx, ImgIdx, OrderIdx, NameIdx
    return data;
}

// Each test runs one presenter against one simulated segment. The presenter's wake callback and
// settle() meet on mutex_, woken_ and wake_pending_.
class workbench_presenter_test : public ::testing::Test {
  protected:
    std::filesystem::path folder_;
    std::shared_ptr<sim_segment> segment_;
    memory_settings settings_;
    std::mutex mutex_;
    std::condition_variable woken_;
    // Set by the wake callback, from whatever thread calls it, and cleared by settle(); both under
    // mutex_.
    bool wake_pending_ = false;
    std::unique_ptr<workbench_presenter> p_;
    std::vector<workbench_change> changes_;
    // make() hands a copy to the link opener, and a test pulls this one during a write and expects
    // the link to go down.
    pulled_cable cable_;  // between the presenter and the segment

    void SetUp() override {
        // Named by process id and test name, so concurrent runs and different tests do not share a
        // folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("quorvel_workbench_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same process id and test name.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "backups");
        // Backups go into the test's own folder, where backup_count() looks.
        settings_.set_value(WORKBENCH_KEY_BACKUP_FOLDER, (folder_ / "backups").string());
    }
    void TearDown() override {
        p_.reset();
        std::filesystem::remove_all(folder_);
    }

    void make(sim_segment_config config) {
        segment_ = std::make_shared<sim_segment>(config);
        // The wake callback only flags and notifies. The events are drained by settle() on the
        // test thread, as a UI thread would do.
        p_ = std::make_unique<workbench_presenter>(settings_, [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            wake_pending_ = true;
            woken_.notify_one();
        });
        p_->set_listener([this](workbench_change c) { changes_.push_back(c); });
        // A local shared_ptr is captured so the opener holds the segment by itself, not through
        // this->segment_.
        std::shared_ptr<sim_segment> segment = segment_;
        // Each link the presenter opens is a simulated capture on this segment, wrapped by the
        // cable, with link_down taken from the cable at the time of opening.
        p_->set_link_opener([segment, cable = cable_](const link_request& request, std::string&) {
            link_request behind_cable = request;
            behind_cable.link_down = cable.link_down();
            return device_link_open_device(cable.wrap(sim_capture_open(segment)), behind_cable);
        });
        // The adapter name is kept in the settings, as each_operation_remembers_its_folder checks.
        p_->set_adapter("sim");
    }
    // Shorter form: every slave starts with the same content in a 2048-byte EEPROM.
    void make(int slaves, const std::vector<uint8_t>& content) {
        sim_segment_config config;
        config.slaves = slaves;
        config.slave.eeprom_size = 2048;
        config.slave.eeprom_content = content;
        make(config);
    }

    // Drains events as the UI thread does until no operation runs; `each` after every drain.
    void settle(const std::function<void()>& each = {}) {
        // One deadline for the whole settle rather than per wait, so an operation that runs past
        // 60 seconds in total fails the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (p_->busy()) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // wake_pending_ is reset under the lock before drain(), so a wake posted while
                // draining is seen by the next wait rather than lost.
                woken_.wait_until(lock, deadline, [this] { return wake_pending_; });
                // A fatal assertion here returns only from settle(); callers that must stop wrap
                // their helper in ASSERT_NO_FATAL_FAILURE.
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the operation hangs";
                wake_pending_ = false;
            }
            p_->drain();
            if (each)
                each();
        }
    }
    void scan_all() {
        ASSERT_TRUE(p_->scan());
        settle();
        // Every scanned slave is selected, so later plans act on all of them.
        p_->select_all();
    }
    std::string write_file(const std::string& name, const sii_image& image) {
        const std::filesystem::path path = folder_ / name;
        // Writes the raw image bytes, and nothing else, into the test folder.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.bytes.data()),
                   static_cast<std::streamsize>(image.bytes.size()));
        return path.string();
    }
    // One slave with a slow EEPROM (the write takes about a second), the write of an image that
    // differs in every word after the first category's started.
    void start_slow_write(sii_image& image) {
        const sii_image before = test_image(0x51, 0x1000);
        sim_segment_config config;
        config.slaves = 1;
        config.slave.eeprom_size = 2048;
        config.slave.eeprom_content = before.bytes;
        // The slow EEPROM comes from twr_us = 3000 in the slave's timing.
        config.slave.timing.twr_us = 3000;
        make(config);
        scan_all();
        image = before;
        // Every word after the first category's first word is inverted, so each of them differs
        // and must be written; ~ flips all 16 bits.
        for (uint32_t w = SII_WORD_FIRST_CATEGORY + 1; w < image.word_count(); ++w)
            image.set_word(w, static_cast<uint16_t>(~*image.word(w)));
        ASSERT_TRUE(p_->plan_program_file(write_file("image.bin", image), false));
        settle();
        // The write is only confirmed here. The caller settles, so it can act on the rows while
        // the write runs.
        ASSERT_TRUE(p_->confirm_write());
    }
    std::vector<uint8_t>& eeprom(int slave) { return segment_->slave(slave).eeprom(); }
    // Compares only the image's own length from the start of the EEPROM; bytes past the image are
    // not looked at.
    bool holds(int slave, const sii_image& image) {
        return std::equal(image.bytes.begin(), image.bytes.end(), eeprom(slave).begin());
    }
    size_t backup_count() {
        size_t n = 0;
        // Counts every entry in the backups folder.
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator(folder_ / "backups"))
            ++n;
        return n;
    }
};

TEST_F(workbench_presenter_test, scan_tells_sound_blank_corrupt_and_pdi_held_slaves_apart) {
    const sii_image sound = test_image(0x51, 0x1000);
    sii_image corrupt = sound;
    // XOR with 1 flips the checksum's lowest bit, so it no longer matches the header.
    corrupt.set_word(SII_WORD_CHECKSUM, static_cast<uint16_t>(*sound.word(SII_WORD_CHECKSUM) ^ 1));
    sim_segment_config config;
    config.slaves = 4;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = sound.bytes;
    // Per-slave contents override the default, and an empty entry keeps it. Slaves 1 and 4 hold
    // the sound image, slave 2 all 0xFF, slave 3 the corrupt one.
    config.slave_eeprom_content = {{}, std::vector<uint8_t>(2048, 0xFF), corrupt.bytes, {}};
    make(config);
    // Slave 4's own controller takes the EEPROM interface (offered through 0x0500 bit 0).
    const uint8_t offer = 1;
    segment_->slave(4).write(0x0500, &offer, 1);
    ASSERT_TRUE(segment_->slave(4).pdi_take_eeprom(true));

    scan_all();

    ASSERT_EQ(p_->rows().size(), 4u);
    EXPECT_EQ(p_->rows()[0].state, workbench_slave_state::sound);
    EXPECT_EQ(p_->rows()[0].header->vendor_id, 0x51u);
    EXPECT_EQ(p_->rows()[1].state, workbench_slave_state::blank);
    EXPECT_EQ(p_->rows()[2].state, workbench_slave_state::checksum_wrong);
    EXPECT_EQ(p_->rows()[3].state, workbench_slave_state::pdi_held);
    // Rows are indexed from 0 and positions from 1; scan_all() selected all four.
    EXPECT_EQ(p_->selected_positions(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(workbench_presenter_test, scan_tells_an_emulated_eeprom) {
    sim_segment_config config;
    config.slaves = 1;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = test_image(0x51, 0x1000).bytes;
    // With emulation_us set on the slave's timing, the scan must report the slave as emulated.
    config.slave.timing.emulation_us = 100;
    make(config);
    scan_all();
    ASSERT_EQ(p_->rows().size(), 1u);
    EXPECT_EQ(p_->rows()[0].state, workbench_slave_state::emulated);
}

TEST_F(workbench_presenter_test, the_preview_is_the_write_and_backups_come_first) {
    const sii_image before = test_image(0x51, 0x1000);
    make(3, before.bytes);
    scan_all();
    // Two changed words, the serial number and word 0x50, hence 2 words per slave in the preview.
    const sii_image image = changed(before, {SII_WORD_SERIAL, 0x50});

    ASSERT_TRUE(p_->plan_program_file(write_file("image.bin", image), false));
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    const workbench_preview& preview = *p_->preview();
    EXPECT_FALSE(preview.refused);
    EXPECT_TRUE(preview.writes);
    ASSERT_EQ(preview.slaves.size(), 3u);
    for (const workbench_preview_slave& s : preview.slaves) {
        EXPECT_TRUE(s.writes);
        EXPECT_EQ(s.words, 2u);
        EXPECT_NE(std::find(s.meaning.begin(), s.meaning.end(), "serial number"), s.meaning.end());
        EXPECT_FALSE(s.backup_path.empty());
    }
    // A backup path is planned for each slave, yet the segment's counter shows no word written
    // before confirm_write().
    EXPECT_EQ(segment_->counters().eeprom_words_written, 0u);  // a preview writes nothing

    ASSERT_TRUE(p_->confirm_write());
    settle();
    for (int slave = 1; slave <= 3; ++slave)
        EXPECT_TRUE(holds(slave, image)) << slave;
    // One backup per slave, taken as part of the confirmed write.
    EXPECT_EQ(backup_count(), 3u);
    for (const workbench_row& row : p_->rows())
        EXPECT_EQ(row.result, "verified");
}

TEST_F(workbench_presenter_test, a_refusal_stands_until_forced_and_force_says_what_it_overrides) {
    make(1, test_image(0x51, 0x1000).bytes);
    scan_all();
    // Vendor 0x52 against slaves of vendor 0x51, so the plan is refused but can be forced.
    const sii_image other = test_image(0x52, 0x1000);

    ASSERT_TRUE(p_->plan_program_file(write_file("other.bin", other), false));
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    EXPECT_TRUE(p_->preview()->refused);
    EXPECT_TRUE(p_->preview()->can_force);
    EXPECT_FALSE(p_->preview()->writes);
    EXPECT_NE(p_->preview()->slaves[0].refusal.find("this slave is vendor 0x00000051"),
              std::string::npos);
    // While refused, the preview has nothing to write, so confirming is turned down.
    EXPECT_FALSE(p_->confirm_write());  // nothing to confirm while the refusal stands

    // Replans the same file with the refusal overridden. The preview then writes, and lists for
    // the slave what it overrode.
    ASSERT_TRUE(p_->plan_again_forced());
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    EXPECT_TRUE(p_->preview()->forced);
    EXPECT_TRUE(p_->preview()->writes);
    EXPECT_FALSE(p_->preview()->slaves[0].overridden.empty());
    ASSERT_TRUE(p_->confirm_write());
    settle();
    EXPECT_TRUE(holds(1, other));
}

TEST_F(workbench_presenter_test, backups_off_writes_without_one) {
    const sii_image before = test_image(0x51, 0x1000);
    make(1, before.bytes);
    // Turned off before the scan, so the planned preview carries no backup path.
    p_->set_backups_on(false);
    scan_all();
    ASSERT_TRUE(p_->plan_program_file(write_file("image.bin", changed(before, {0x50})), false));
    settle();
    EXPECT_TRUE(p_->preview()->slaves[0].backup_path.empty());
    ASSERT_TRUE(p_->confirm_write());
    settle();
    EXPECT_EQ(backup_count(), 0u);
}

TEST_F(workbench_presenter_test, program_from_the_esi_catalogue_and_restore_the_backup) {
    const std::filesystem::path examples = std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples";
    std::ifstream in(examples / "quorvel_qdio44.bin", std::ios::binary);
    const sii_image reference{
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    // Slaves whose header names the ESI device, with other content after it.
    const sii_image before = changed(reference, {0x50, 0x51});
    // Both slaves hold the reference with words 0x50 and 0x51 changed, so the ESI plan has
    // something to write.
    make(2, before.bytes);
    ASSERT_TRUE(p_->load_catalogue({(examples / "quorvel_qdio44.xml").string()}));
    scan_all();
    // The catalogue was loaded before scanning, so the scan matches the slave's header to a
    // device.
    EXPECT_FALSE(p_->rows()[0].esi_device.empty());

    ASSERT_TRUE(p_->plan_program_esi());
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    EXPECT_FALSE(p_->preview()->refused) << p_->preview()->slaves[0].refusal;
    EXPECT_FALSE(p_->preview()->slaves[0].esi_device.empty());
    ASSERT_TRUE(p_->confirm_write());
    settle();
    EXPECT_EQ(p_->rows()[0].result, "verified");
    // After the write the slave no longer holds its earlier content, so the restore below has
    // something to undo.
    EXPECT_FALSE(holds(1, before));

    // Restore slave 1 from its newest backup: the content before the write. Both slaves had
    // the same identity and serial, so both backups are listed.
    const std::vector<backup_entry> backups = p_->backups_of(1);
    ASSERT_EQ(backups.size(), 2u);
    // A restore is planned as a preview like any other write and must be confirmed as well.
    ASSERT_TRUE(p_->plan_restore(1, backups[0].path));
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    ASSERT_TRUE(p_->confirm_write());
    settle();
    EXPECT_TRUE(holds(1, before));
}

TEST_F(workbench_presenter_test, cancel_stops_the_write_and_says_what_is_unwritten) {
    sii_image image;
    ASSERT_NO_FATAL_FAILURE(start_slow_write(image));
    bool cancelled = false;
    // cancel() is called once, on the first drain that shows the write under way with some bytes
    // done, so part of the image is written and part not.
    settle([&] {
        const workbench_row& row = p_->rows()[0];
        if (!cancelled && row.active && row.stage == progress_stage::writing &&
            row.done_bytes > 0) {
            p_->cancel();
            cancelled = true;
        }
    });
    ASSERT_TRUE(cancelled);
    // The slave's backup stays after the cancel.
    EXPECT_EQ(backup_count(), 1u);
    // The words not written, as ranges: the tail of the image the write did not reach.
    const std::vector<sii_word_range>& unwritten = p_->rows()[0].unwritten;
    ASSERT_FALSE(unwritten.empty());
    EXPECT_EQ(unwritten.back().last, image.word_count() - 1);
    // The first changed word was already written at the cancel, so the unwritten ranges begin
    // after it.
    EXPECT_GT(unwritten.front().first, SII_WORD_FIRST_CATEGORY + 1);
    for (const sii_word_range& r : unwritten)
        for (uint32_t w = r.first; w <= r.last; ++w)
            EXPECT_NE(eeprom(1)[w * 2] | eeprom(1)[w * 2 + 1] << 8, *image.word(w)) << w;
    const std::vector<std::string>& log = p_->log();
    // The log line names the unwritten words and where the backup is kept.
    const auto told = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("slave 1: interrupted; words 0x", 0) == 0;
    });
    ASSERT_NE(told, log.end());
    EXPECT_NE(
        told->find(" were not written; the backup is kept in " + (folder_ / "backups").string()),
        std::string::npos)
        << *told;
    EXPECT_EQ(p_->rows()[0].result.rfind("interrupted; words 0x", 0), 0u) << p_->rows()[0].result;
    EXPECT_FALSE(holds(1, image));
}

TEST_F(workbench_presenter_test, a_cable_pulled_during_the_write_is_what_the_row_says) {
    sii_image image;
    ASSERT_NO_FATAL_FAILURE(start_slow_write(image));
    settle([&] {
        const workbench_row& row = p_->rows()[0];
        // The cable is pulled once the write shows bytes done. The row's result must then say the
        // link went down and how much was written.
        if (row.active && row.stage == progress_stage::writing && row.done_bytes > 0)
            cable_.pull();
    });
    ASSERT_TRUE(cable_.pulled());
    const std::string& result = p_->rows()[0].result;
    // The pattern admits both "1 word was" and "N words were", since the count depends on when the
    // pull lands.
    EXPECT_TRUE(std::regex_match(
        result, std::regex("device_fault: the link of sim went down during the write; [0-9]+ "
                           "words? (was|were) written; connect the cable and run the same "
                           "command again: it writes only what is left")))
        << result;
    EXPECT_FALSE(holds(1, image));
}

TEST_F(workbench_presenter_test, a_slave_that_vanishes_faults_alone) {
    const sii_image before = test_image(0x51, 0x1000);
    make(3, before.bytes);
    scan_all();
    const sii_image image = changed(before, {0x50, 0x51});
    ASSERT_TRUE(p_->plan_program_file(write_file("image.bin", image), false));
    settle();
    // Slave 2 stops answering between the preview and the write (the worker is idle now).
    sim_faults faults;
    faults.silent_slave = 2;
    faults.silence = sim_silence::not_processing;
    segment_->set_faults(faults);
    ASSERT_TRUE(p_->confirm_write());
    settle();
    EXPECT_EQ(p_->rows()[0].result, "verified");
    EXPECT_EQ(p_->rows()[1].result.rfind("device_fault", 0), 0u) << p_->rows()[1].result;
    EXPECT_EQ(p_->rows()[2].result, "verified");
    EXPECT_TRUE(holds(3, image));
}

TEST_F(workbench_presenter_test, two_operations_never_run_at_once) {
    make(2, test_image(0x51, 0x1000).bytes);
    ASSERT_TRUE(p_->scan());
    // While the scan runs, a second scan and an adapter check are both refused, and the log says
    // which operation is running.
    EXPECT_FALSE(p_->scan());
    EXPECT_FALSE(p_->check_adapter());
    EXPECT_NE(p_->log().back().find("scan is running"), std::string::npos);
    settle();
    // Once settled, a new scan starts again.
    EXPECT_TRUE(p_->scan());
    settle();
}

// The device's name from the EEPROM: the General category's name index into the string table,
// wherever the two categories lie (other categories are stepped over, not read).
TEST_F(workbench_presenter_test, the_device_name_comes_from_the_general_categorys_name_index) {
    // String 1 is the group text and string 2 the device name; the name index picks one.
    const std::vector<uint8_t> strings = strings_category({"DIO group", "QDIO 44 digital I/O"});
    struct name_case {
        const char* what;
        sii_image image;
        std::string name;
    };
    // One case per slave, in order. Category order does not matter, and a large vendor category is
    // stepped over. An index of 0, an index past the table, a missing category or a list cut short
    // each give no name.
    const std::vector<name_case> cases = {
        {"strings then general", image_with_categories({{10, strings}, {30, general_category(2)}}),
         "QDIO 44 digital I/O"},
        {"general first", image_with_categories({{30, general_category(1)}, {10, strings}}),
         "DIO group"},
        {"far behind a large vendor category",
         image_with_categories(
             {{0x8001, std::vector<uint8_t>(1800, 0x5A)}, {10, strings}, {30, general_category(2)}},
             4096),
         "QDIO 44 digital I/O"},
        {"name index 0", image_with_categories({{10, strings}, {30, general_category(0)}}), ""},
        {"index past the table", image_with_categories({{10, strings}, {30, general_category(3)}}),
         ""},
        {"no general category", image_with_categories({{10, strings}}), ""},
        {"no strings category", image_with_categories({{30, general_category(1)}}), ""},
        {"a list cut short by the EEPROM's end",
         image_with_categories({{0x8001, std::vector<uint8_t>(2000, 0x5A)}, {10, strings}}), ""},
    };
    sim_segment_config config;
    config.slaves = static_cast<int>(cases.size()) + 1;
    // One slave per case plus a blank one at the end, all with 4096-byte EEPROMs, so each image
    // fits in full.
    config.slave.eeprom_size = 4096;
    for (const name_case& c : cases)
        config.slave_eeprom_content.push_back(c.image.bytes);
    config.slave_eeprom_content.push_back(std::vector<uint8_t>(4096, 0xFF));  // blank
    make(config);
    scan_all();
    ASSERT_EQ(p_->rows().size(), cases.size() + 1);
    for (size_t k = 0; k < cases.size(); ++k) {
        // Every case's image has its checksum fixed, so all are sound, named or not.
        EXPECT_EQ(p_->rows()[k].state, workbench_slave_state::sound) << cases[k].what;
        EXPECT_EQ(p_->rows()[k].name, cases[k].name) << cases[k].what;
    }
    // The blank slave has no name either.
    EXPECT_EQ(p_->rows().back().name, "");
}

TEST_F(workbench_presenter_test, the_esi_catalogues_name_stands_where_a_device_matches) {
    const std::filesystem::path examples = std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples";
    std::ifstream in(examples / "quorvel_qdio44.bin", std::ios::binary);
    sii_image reference{
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    // The EEPROM's own name made another than the catalogue's: General's name index to string 1.
    for (const sii_decoded_category& c : sii_decode(reference).categories)
        if (c.type == SII_CATEGORY_GENERAL)
            reference.bytes[(c.word_offset + 2) * 2 + 3] = 1;
    // The string the EEPROM now names, decoded the same way; empty if index 1 is not in the table.
    const std::string own = sii_decode(reference).string_at(1).value_or("");
    sim_segment_config config;
    config.slaves = 2;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = reference.bytes;
    config.slave_eeprom_content = {
        {},
        image_with_categories({{10, strings_category({"Own name"})}, {30, general_category(1)}})
            .bytes};
    make(config);
    scan_all();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(p_->rows()[0].name, own);
    EXPECT_EQ(p_->rows()[1].name, "Own name");
    // Loading the catalogue renames the matching slave at once, without a new scan, and keeps the
    // EEPROM's own name in sii_name.
    ASSERT_TRUE(p_->load_catalogue({(examples / "quorvel_qdio44.xml").string()}));
    ASSERT_FALSE(p_->rows()[0].esi_device.empty());
    EXPECT_EQ(p_->rows()[0].name, "QDIO-44 4 Ch. Dig. In/Out 24V");
    EXPECT_EQ(p_->rows()[0].sii_name, own);
    EXPECT_EQ(p_->rows()[1].name, "Own name");  // no device of the catalogue matches it

    // The catalogue is remembered: the next session's first scan names the device by it.
    p_.reset();
    // A new presenter and segment on the same settings: the catalogue comes back from them.
    make(config);
    scan_all();
    EXPECT_EQ(p_->rows()[0].name, "QDIO-44 4 Ch. Dig. In/Out 24V");
    EXPECT_FALSE(p_->rows()[0].esi_device.empty());
}

// Each operation remembers the folder it was given, for its own dialog; a kind never used starts
// where the last one of any kind was.
TEST_F(workbench_presenter_test, each_operation_remembers_its_folder) {
    const sii_image before = test_image(0x51, 0x1000);
    make(1, before.bytes);
    scan_all();
    for (const char* sub : {"read", "verify", "program", "restore"})
        std::filesystem::create_directories(folder_ / sub);
    const std::string verify_file = write_file("verify/image.bin", before);
    const std::string program_file = write_file("program/image.bin", changed(before, {0x50}));
    const std::string restore_file = write_file("restore/backup.bin", before);

    // With fresh settings no folder is remembered yet.
    EXPECT_EQ(p_->last_folder(workbench_folder::read), "");
    ASSERT_TRUE(p_->read_to_files((folder_ / "read").string(), sii_file_format::bin));
    settle();
    // verify was never used, so it starts where the read went.
    EXPECT_EQ(p_->last_folder(workbench_folder::verify), (folder_ / "read").string());
    ASSERT_TRUE(p_->verify_file(verify_file));
    settle();
    ASSERT_TRUE(p_->plan_program_file(program_file, false));
    settle();
    // Previews are discarded, not confirmed; only the folders matter here.
    p_->discard_preview();
    ASSERT_TRUE(p_->plan_restore(1, restore_file));
    settle();
    p_->discard_preview();

    // The esi kind was never used, so it falls back to restore, the last folder given.
    const std::pair<workbench_folder, const char*> expected[] = {
        {workbench_folder::read, "read"},       {workbench_folder::verify, "verify"},
        {workbench_folder::program, "program"}, {workbench_folder::restore, "restore"},
        {workbench_folder::esi, "restore"},  // never used: the last folder of any kind
    };
    for (const auto& [kind, sub] : expected)
        EXPECT_EQ(p_->last_folder(kind), (folder_ / sub).string()) << sub;
    // Remembered in the settings: a new presenter starts there.
    p_.reset();
    // A new presenter on the same settings.
    make(1, before.bytes);
    EXPECT_EQ(p_->last_folder(workbench_folder::program), (folder_ / "program").string());
    // The adapter chosen in make() is remembered too.
    EXPECT_EQ(settings_.value(WORKBENCH_KEY_ADAPTER), "sim");
}

// Why an adapter did not open, with what the user can do on this platform.
TEST(workbench_open_error, says_what_to_do_for_each_cause) {
    doctor_raw_access granted;
    granted.granted = true;
    granted.how = "root";
    doctor_raw_access no_capability;
    no_capability.granted = false;
    no_capability.how = "neither root nor CAP_NET_RAW";
    no_capability.advice =
        "run as root, or grant the capability: sudo setcap cap_net_raw+ep "
        "\"$(command -v quorvel-workbench)\"";
    doctor_raw_access no_npcap;
    no_npcap.granted = false;
    no_npcap.how = "Npcap is not installed: wpcap.dll was not found";
    no_npcap.advice = "install Npcap from https://npcap.com";
    // up and down differ only in their second and third values.
    doctor_link_state up{true, true, 100, "sudo ip link set eth7 up"};
    doctor_link_state down{true, false, -1, "sudo ip link set eth7 up"};
    link_open_result in_use;
    in_use.adapter_in_use = true;
    // The error sentence is built from the adapter and its owner's process id and name.
    in_use.error = adapter_in_use_sentence("eth7", adapter_owner{4242, "quorvel program"});
    link_open_result denied;
    denied.error = "eth7: You don't have permission to perform this capture on that device";
    struct open_case {
        const char* what;
        link_open_result opened;
        workbench_open_facts facts;
        std::vector<std::string> says;
        std::vector<std::string> not_says;
    };
    // Each case lists text that must appear and text that must not. An adapter in use names its
    // holder and gives no other advice; a plain denial, with access granted and the link up, adds
    // nothing after the first sentence.
    const std::vector<open_case> cases = {
        {"in use",
         in_use,
         {no_capability, down},
         {"in use by another quorvel program (pid 4242: quorvel program)"},
         {"cannot open", "setcap", "link"}},
        {"no raw-frame access (Linux)",
         denied,
         {no_capability, up},
         {"cannot open adapter eth7: eth7: You don't have permission",
          "neither root nor CAP_NET_RAW", "sudo setcap cap_net_raw+ep",
          "command -v quorvel-workbench"},
         {"Npcap"}},
        {"Npcap missing (Windows)",
         denied,
         {no_npcap, {}},
         {"Npcap is not installed", "install Npcap from https://npcap.com"},
         {"setcap"}},
        {"link down",
         denied,
         {granted, down},
         {"the link of eth7 is down", "connect the first slave's IN port",
          "sudo ip link set eth7 up"},
         {"setcap", "Npcap"}},
        {"nothing more to tell", denied, {granted, up}, {"cannot open adapter eth7: "}, {"; "}},
    };
    for (const open_case& c : cases) {
        const std::string text = workbench_open_error("eth7", c.opened, c.facts);
        for (const std::string& part : c.says)
            EXPECT_NE(text.find(part), std::string::npos) << c.what << ": " << text;
        for (const std::string& part : c.not_says)
            EXPECT_EQ(text.find(part), std::string::npos) << c.what << ": " << text;
    }
}

TEST_F(workbench_presenter_test, an_adapter_that_does_not_open_tells_the_platforms_advice) {
    make(1, test_image(0x51, 0x1000).bytes);
    // The opener fails as a socket without permission would, so no slave is found.
    p_->set_link_opener([](const link_request&, std::string& error) {
        error = "qvx0: socket: Operation not permitted";
        return std::unique_ptr<device_link>();
    });
    // The same facts for any adapter: raw access not granted, with advice.
    p_->set_open_facts([](const std::string&) {
        workbench_open_facts facts;
        facts.raw.granted = false;
        facts.raw.how = "neither root nor CAP_NET_RAW";
        facts.raw.advice = "grant the capability";
        return facts;
    });
    p_->set_adapter("qvx0");
    ASSERT_TRUE(p_->scan());
    settle();
    EXPECT_TRUE(p_->rows().empty());
    const std::string& last = p_->log().back();
    // The log joins the open error, the raw-frame facts and the advice with semicolons.
    EXPECT_EQ(last,
              "cannot open adapter qvx0: qvx0: socket: Operation not permitted; raw Ethernet "
              "frames: neither root nor CAP_NET_RAW; grant the capability");
    // Told to the user in a dialog too, once.
    EXPECT_EQ(p_->alert(), last);
    // Only one alert change is sent for the failure.
    EXPECT_EQ(std::count(changes_.begin(), changes_.end(), workbench_change::alert), 1);
}

// Another program holds the adapter: the workbench says who, and sends nothing.
TEST_F(workbench_presenter_test, an_adapter_in_use_names_its_owner) {
    const std::string adapter = "qvwb" + std::to_string(::getpid());
    // The lock is taken by this very process, under a name unique to its process id, so the owner
    // named is this process.
    adapter_lock_result held = adapter_lock_take(adapter, "quorvel program");
    if (held.state != adapter_lock_state::held)
        GTEST_SKIP() << "no adapter lock on this machine: " << held.reason;
    // Built directly rather than through make(), so no simulated link opener is set and the
    // adapter is the locked name.
    p_ = std::make_unique<workbench_presenter>(settings_, [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_pending_ = true;
        woken_.notify_one();
    });
    p_->set_adapter(adapter);
    ASSERT_TRUE(p_->scan());
    settle();
    const std::string& last = p_->log().back();
    EXPECT_NE(last.find("the adapter " + adapter + " is in use by another quorvel program (pid " +
                        std::to_string(::getpid()) + ": quorvel program)"),
              std::string::npos)
        << last;
}

TEST_F(workbench_presenter_test, no_slave_behind_a_link_that_is_down_says_what_to_do) {
    make(2, test_image(0x51, 0x1000).bytes);
    sim_faults faults;
    // All requests are lost, and the link facts say the adapter is down, so the empty scan is
    // explained with the command that brings it up.
    faults.request_loss = 1.0;  // nothing reaches the segment: as a pulled cable
    segment_->set_faults(faults);
    p_->set_open_facts([](const std::string&) {
        workbench_open_facts facts;
        facts.link = {true, false, -1, "sudo ip link set qvm0 up"};
        return facts;
    });
    ASSERT_TRUE(p_->scan());
    settle();
    EXPECT_TRUE(p_->rows().empty());
    const std::vector<std::string>& log = p_->log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("no slaves found: the link of ") != std::string::npos &&
               line.find("is down") != std::string::npos &&
               line.find("sudo ip link set qvm0 up") != std::string::npos;
    })) << log.back();
    // The same explanation is raised as an alert.
    EXPECT_EQ(p_->alert().rfind("no slaves found: the link of ", 0), 0u) << p_->alert();
}

// A slave beside a file: both decoded, with the words in which they differ.
TEST_F(workbench_presenter_test, compare_a_slave_with_a_file_shows_the_differing_words) {
    const sii_image before =
        image_with_categories({{10, strings_category({"A"})}, {30, general_category(1)}});
    make(2, before.bytes);
    scan_all();
    sii_image file = before;
    file.bytes.resize(2048, 0xFF);  // as the slave's EEPROM reads: 0xFF after the image
    // The serial word, shown as 0x000E, then 0x42 to 0x44 and 0x200 are changed. The three
    // adjacent words merge into one range, giving five words in three ranges.
    file = changed(file, {SII_WORD_SERIAL, 0x42, 0x43, 0x44, 0x200});
    const std::string path = write_file("other.bin", file);

    ASSERT_TRUE(p_->compare_slave(2, path));
    settle();
    ASSERT_NE(p_->comparison(), nullptr);
    const workbench_comparison& c = *p_->comparison();
    EXPECT_EQ(c.left.source, "slave 2");
    EXPECT_EQ(c.right.source, path);
    const std::vector<sii_word_range> expected = {
        {SII_WORD_SERIAL, SII_WORD_SERIAL}, {0x42, 0x44}, {0x200, 0x200}};
    EXPECT_EQ(c.differing, expected);
    EXPECT_EQ(workbench_comparison_text(c), "5 words differ: 0x000E, 0x0042-0x0044, 0x0200");
    EXPECT_NE(std::find(changes_.begin(), changes_.end(), workbench_change::compare),
              changes_.end());

    // Two files, one of them the slave's own content: equal.
    sii_image same = before;
    same.bytes.resize(2048, 0xFF);
    // compare_files gives its result at once, with no settle; the same content on both sides
    // differs nowhere.
    ASSERT_TRUE(p_->compare_files(write_file("a.bin", same), write_file("b.bin", same)));
    EXPECT_TRUE(p_->comparison()->differing.empty());
    EXPECT_EQ(workbench_comparison_text(*p_->comparison()), "equal");
    // A file that cannot be read says so and keeps the last comparison.
    EXPECT_FALSE(p_->compare_slave(1, (folder_ / "missing.bin").string()));
    EXPECT_FALSE(p_->busy());
}

TEST_F(workbench_presenter_test, inspect_a_file_decodes_it_with_a_map_of_its_categories) {
    make(1, test_image(0x51, 0x1000).bytes);
    const std::filesystem::path sample =
        std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples" / "sample_sii_2k.bin";
    // inspect_file decodes at once, so the inspection is there without settle().
    ASSERT_TRUE(p_->inspect_file(sample.string()));
    const workbench_inspection& i = *p_->inspection();
    EXPECT_NE(i.text.find("Vendor"), std::string::npos) << i.text;
    ASSERT_GE(i.regions.size(), 2u);
    EXPECT_EQ(i.regions[0].label, "header");
    // The map covers the image without gaps or overlaps.
    for (size_t k = 1; k < i.regions.size(); ++k)
        EXPECT_EQ(i.regions[k].first_word, i.regions[k - 1].last_word + 1);
    // With the loop above: each region starts right after the previous one, and the last ends on
    // the image's last word.
    EXPECT_EQ(i.regions.back().last_word, i.image.word_count() - 1);
}

}  // namespace
