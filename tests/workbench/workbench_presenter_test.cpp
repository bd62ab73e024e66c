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
#include "sim_backend.h"

namespace {

class workbench_presenter_test : public ::testing::Test {
  protected:
    std::filesystem::path folder_;
    std::shared_ptr<sim_segment> segment_;
    memory_settings settings_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_pending_ = false;
    std::unique_ptr<workbench_presenter> p_;
    std::vector<workbench_change> changes_;
    pulled_cable cable_;  // between the presenter and the segment

    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quorvel_workbench_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "backups");
        settings_.set_value(WORKBENCH_KEY_BACKUP_FOLDER, (folder_ / "backups").string());
    }
    void TearDown() override {
        p_.reset();
        std::filesystem::remove_all(folder_);
    }

    void make(sim_segment_config config) {
        segment_ = std::make_shared<sim_segment>(config);
        p_ = std::make_unique<workbench_presenter>(settings_, [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            wake_pending_ = true;
            woken_.notify_one();
        });
        p_->set_listener([this](workbench_change c) { changes_.push_back(c); });
        std::shared_ptr<sim_segment> segment = segment_;
        p_->set_link_opener([segment, cable = cable_](const link_request& request, std::string&) {
            link_request behind_cable = request;
            behind_cable.link_down = cable.link_down();
            return device_link_open_device(cable.wrap(sim_capture_open(segment)), behind_cable);
        });
        p_->set_adapter("sim");
    }
    void make(int slaves, const std::vector<uint8_t>& content) {
        sim_segment_config config;
        config.slaves = slaves;
        config.slave.eeprom_size = 2048;
        config.slave.eeprom_content = content;
        make(config);
    }

    // Drains events as the UI thread does until no operation runs; `each` after every drain.
    void settle(const std::function<void()>& each = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (p_->busy()) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                woken_.wait_until(lock, deadline, [this] { return wake_pending_; });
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
        p_->select_all();
    }
    std::string write_file(const std::string& name, const sii_image& image) {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.bytes.data()),
                   static_cast<std::streamsize>(image.bytes.size()));
        return path.string();
    }
    std::vector<uint8_t>& eeprom(int slave) { return segment_->slave(slave).eeprom(); }
    bool holds(int slave, const sii_image& image) {
        return std::equal(image.bytes.begin(), image.bytes.end(), eeprom(slave).begin());
    }
    size_t backup_count() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator(folder_ / "backups"))
            ++n;
        return n;
    }
};

TEST_F(workbench_presenter_test, scan_tells_sound_blank_corrupt_and_pdi_held_slaves_apart) {
    const sii_image sound = test_image(0x51, 0x1000);
    sii_image corrupt = sound;
    corrupt.set_word(SII_WORD_CHECKSUM, static_cast<uint16_t>(*sound.word(SII_WORD_CHECKSUM) ^ 1));
    sim_segment_config config;
    config.slaves = 4;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = sound.bytes;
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
    EXPECT_EQ(p_->selected_positions(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(workbench_presenter_test, scan_tells_an_emulated_eeprom) {
    sim_segment_config config;
    config.slaves = 1;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = test_image(0x51, 0x1000).bytes;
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
    EXPECT_EQ(segment_->counters().eeprom_words_written, 0u);  // a preview writes nothing

    ASSERT_TRUE(p_->confirm_write());
    settle();
    for (int slave = 1; slave <= 3; ++slave)
        EXPECT_TRUE(holds(slave, image)) << slave;
    EXPECT_EQ(backup_count(), 3u);
    for (const workbench_row& row : p_->rows())
        EXPECT_EQ(row.result, "verified");
}

TEST_F(workbench_presenter_test, a_refusal_stands_until_forced_and_force_says_what_it_overrides) {
    make(1, test_image(0x51, 0x1000).bytes);
    scan_all();
    const sii_image other = test_image(0x52, 0x1000);

    ASSERT_TRUE(p_->plan_program_file(write_file("other.bin", other), false));
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    EXPECT_TRUE(p_->preview()->refused);
    EXPECT_TRUE(p_->preview()->can_force);
    EXPECT_FALSE(p_->preview()->writes);
    EXPECT_NE(p_->preview()->slaves[0].refusal.find("this slave is vendor 0x00000051"),
              std::string::npos);
    EXPECT_FALSE(p_->confirm_write());  // nothing to confirm while the refusal stands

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
    make(2, before.bytes);
    ASSERT_TRUE(p_->load_catalogue({(examples / "quorvel_qdio44.xml").string()}));
    scan_all();
    EXPECT_FALSE(p_->rows()[0].esi_device.empty());

    ASSERT_TRUE(p_->plan_program_esi());
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    EXPECT_FALSE(p_->preview()->refused) << p_->preview()->slaves[0].refusal;
    EXPECT_FALSE(p_->preview()->slaves[0].esi_device.empty());
    ASSERT_TRUE(p_->confirm_write());
    settle();
    EXPECT_EQ(p_->rows()[0].result, "verified");
    EXPECT_FALSE(holds(1, before));

    // Restore slave 1 from its newest backup: the content before the write. Both slaves had
    // the same identity and serial, so both backups are listed.
    const std::vector<backup_entry> backups = p_->backups_of(1);
    ASSERT_EQ(backups.size(), 2u);
    ASSERT_TRUE(p_->plan_restore(1, backups[0].path));
    settle();
    ASSERT_NE(p_->preview(), nullptr);
    ASSERT_TRUE(p_->confirm_write());
    settle();
    EXPECT_TRUE(holds(1, before));
}

TEST_F(workbench_presenter_test, cancel_stops_the_write_and_says_what_is_unwritten) {
    const sii_image before = test_image(0x51, 0x1000);
    sim_segment_config config;
    config.slaves = 1;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = before.bytes;
    config.slave.timing.twr_us = 3000;  // a slow EEPROM: the write takes about a second
    make(config);
    scan_all();
    sii_image image = before;
    for (uint32_t w = SII_WORD_FIRST_CATEGORY + 1; w < image.word_count(); ++w)
        image.set_word(w, static_cast<uint16_t>(~*image.word(w)));
    ASSERT_TRUE(p_->plan_program_file(write_file("image.bin", image), false));
    settle();
    ASSERT_TRUE(p_->confirm_write());
    bool cancelled = false;
    settle([&] {
        const workbench_row& row = p_->rows()[0];
        if (!cancelled && row.active && row.stage == progress_stage::writing &&
            row.done_bytes > 0) {
            p_->cancel();
            cancelled = true;
        }
    });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(p_->rows()[0].result.rfind("interrupted", 0), 0u) << p_->rows()[0].result;
    EXPECT_EQ(backup_count(), 1u);
    const std::vector<std::string>& log = p_->log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("the backup is kept") != std::string::npos;
    }));
    EXPECT_FALSE(holds(1, image));
}

TEST_F(workbench_presenter_test, a_cable_pulled_during_the_write_is_what_the_row_says) {
    const sii_image before = test_image(0x51, 0x1000);
    sim_segment_config config;
    config.slaves = 1;
    config.slave.eeprom_size = 2048;
    config.slave.eeprom_content = before.bytes;
    config.slave.timing.twr_us = 3000;  // a slow EEPROM: the write takes about a second
    make(config);
    scan_all();
    sii_image image = before;
    for (uint32_t w = SII_WORD_FIRST_CATEGORY + 1; w < image.word_count(); ++w)
        image.set_word(w, static_cast<uint16_t>(~*image.word(w)));
    ASSERT_TRUE(p_->plan_program_file(write_file("image.bin", image), false));
    settle();
    ASSERT_TRUE(p_->confirm_write());
    settle([&] {
        const workbench_row& row = p_->rows()[0];
        if (row.active && row.stage == progress_stage::writing && row.done_bytes > 0)
            cable_.pull();
    });
    ASSERT_TRUE(cable_.pulled());
    const std::string& result = p_->rows()[0].result;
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
    EXPECT_FALSE(p_->scan());
    EXPECT_FALSE(p_->check_adapter());
    EXPECT_NE(p_->log().back().find("scan is running"), std::string::npos);
    settle();
    EXPECT_TRUE(p_->scan());
    settle();
}

TEST_F(workbench_presenter_test, inspect_a_file_decodes_it_with_a_map_of_its_categories) {
    make(1, test_image(0x51, 0x1000).bytes);
    const std::filesystem::path sample =
        std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples" / "sample_sii_2k.bin";
    ASSERT_TRUE(p_->inspect_file(sample.string()));
    const workbench_inspection& i = *p_->inspection();
    EXPECT_NE(i.text.find("Vendor"), std::string::npos) << i.text;
    ASSERT_GE(i.regions.size(), 2u);
    EXPECT_EQ(i.regions[0].label, "header");
    // The map covers the image without gaps or overlaps.
    for (size_t k = 1; k < i.regions.size(); ++k)
        EXPECT_EQ(i.regions[k].first_word, i.regions[k - 1].last_word + 1);
    EXPECT_EQ(i.regions.back().last_word, i.image.word_count() - 1);
}

}  // namespace
