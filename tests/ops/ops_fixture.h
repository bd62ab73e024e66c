// Fixture of the device-operation tests: slaves of the in-process simulated segment under the
// virtual clock, images built in the test, a temporary backup folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "device_link.h"
#include "operations.h"
#include "sii_checksum.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

// An SII image of `bytes` bytes: identity in the header, the Size word saying `eeprom_bytes`, an
// empty category list, a pattern after it, and the right header checksum.
inline sii_image test_image(uint32_t vendor, uint32_t product, uint32_t bytes = 512,
                            uint32_t eeprom_bytes = 2048) {
    sii_image image{std::vector<uint8_t>(bytes, 0)};
    image.set_dword(SII_WORD_VENDOR_ID, vendor);
    image.set_dword(SII_WORD_PRODUCT_CODE, product);
    image.set_dword(SII_WORD_REVISION, 0x00010002);
    image.set_dword(SII_WORD_SERIAL, 0x1234);
    image.set_word(SII_WORD_SIZE, static_cast<uint16_t>(eeprom_bytes / 128 - 1));
    image.set_word(SII_WORD_VERSION, 1);
    image.set_word(SII_WORD_FIRST_CATEGORY, 0xFFFF);
    for (uint32_t w = SII_WORD_FIRST_CATEGORY + 1; w < image.word_count(); ++w)
        image.set_word(w, static_cast<uint16_t>(w * 7 + 3));
    sii_fix_checksum(image);
    return image;
}

// Progress that runs a test's action on every update (to cut a slave off or press Ctrl-C).
class action_progress final : public progress_sink {
  public:
    std::function<void(const slave_progress&)> action;
    void update(const slave_progress& p) override {
        if (action)
            action(p);
    }
    void finish() override {}
};

class ops_fixture : public ::testing::Test {
  protected:
    ecat_virtual_time clock_;
    ecat_clock_source_guard clock_guard_{clock_};
    std::shared_ptr<sim_segment> segment_;
    std::unique_ptr<device_link> link_;
    std::atomic<bool> cancel_{false};
    action_progress progress_;
    std::filesystem::path folder_;
    // The adapter's link state as the link reports it (a stand-in for the operating system's).
    std::function<bool(const std::string&)> link_down_;

    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quorvel_ops_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        link_.reset();
        std::filesystem::remove_all(folder_);
    }

    // A segment of `slaves` slaves whose EEPROMs start with `content` (the rest 0xFF).
    void make_segment(int slaves, const std::vector<uint8_t>& content,
                      uint32_t eeprom_size = 2048) {
        sim_segment_config config;
        config.slaves = slaves;
        config.slave.eeprom_size = eeprom_size;
        config.slave.eeprom_content = content;
        segment_ = std::make_shared<sim_segment>(config);
        link_request request;
        request.cancel = &cancel_;
        request.time = &clock_;
        request.adapter = "qvm0";
        request.link_down = link_down_;
        link_ = device_link_open_device(sim_capture_open(segment_), request);
    }

    ops_context context() { return ops_context{*link_, &progress_, &cancel_, nullptr}; }

    std::vector<uint8_t>& eeprom(int slave) { return segment_->slave(slave).eeprom(); }
    uint64_t words_written() const { return segment_->counters().eeprom_words_written; }

    std::vector<std::filesystem::path> backups() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
};

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Words of `a` and `b` (over the shorter) that differ.
inline std::vector<uint32_t> differing_words(const std::vector<uint8_t>& a,
                                             const std::vector<uint8_t>& b) {
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        if (a[i] != b[i] || a[i + 1] != b[i + 1])
            words.push_back(static_cast<uint32_t>(i / 2));
    }
    return words;
}
