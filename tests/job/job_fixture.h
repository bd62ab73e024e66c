// Fixture of the job tests: a log control that records every update, test adapters, image files
// in a temporary folder, fresh image buffers and slave count, and the virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "capture_device.h"
#include "ecat_context.h"
#include "ecat_port.h"
#include "fake_capture.h"
#include "image_store.h"
#include "programming_job.h"
#include "sim_backend.h"
#include "time_source.h"

// One update of the log control: the whole text it was given, and the pump calls that followed.
struct log_update {
    std::string text;
    int pumps = 0;
    bool operator==(const log_update& other) const {
        return text == other.text && pumps == other.pumps;
    }
};

inline std::ostream& operator<<(std::ostream& out, const log_update& update) {
    std::string shown;
    for (char c : update.text) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else {
            shown += c;
        }
    }
    return out << "{\"" << shown << "\", pumps " << update.pumps << "}";
}

class recording_log final : public log_control {
  public:
    std::vector<log_update> updates;
    std::function<void()> on_pump;  // runs inside every pump call (a nested click, a quit ...)

    void set_text(const std::string& text) override { updates.push_back({text, 0}); }
    void pump_pending_messages() override {
        if (!updates.empty())
            ++updates.back().pumps;
        if (on_pump)
            on_pump();
    }
    const std::string& final_text() const {
        static const std::string none;
        return updates.empty() ? none : updates.back().text;
    }
};

// The stage time the log gives for "write" or "read", in milliseconds (-1 when absent).
inline double stage_ms(const std::string& text, const std::string& stage) {
    const std::string label = "Total EEPROM " + stage + " time : ";
    const size_t at = text.find(label);
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + label.size()));
}

// The stage durations vary with the model's timing: "time : 12.345 ms" becomes "time : # ms".
// A duration that does not have exactly three decimals is left as it is, and so fails a compare.
inline std::string mask_durations(const std::string& text) {
    static const std::regex duration("(time : )[0-9]+\\.[0-9]{3}( ms)");
    return std::regex_replace(text, duration, "$1#$2");
}

inline std::vector<log_update> mask_durations(std::vector<log_update> updates) {
    for (auto& update : updates)
        update.text = mask_durations(update.text);
    return updates;
}

// Texts of the log.
inline constexpr const char* INIT = "ec_init succeeded.\r\n";
inline constexpr const char* END = "End, close socket.";
inline constexpr const char* VERDICT_OK = "OK.\r\nOperation terminated successfully.\r\n";
inline constexpr const char* VERDICT_FAILED = "ATTENTION: error during verifying.\r\n";

inline std::string identity_lines(uint32_t vendor, uint32_t product, uint32_t revision,
                                  uint32_t serial) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Slave 1\r\n Vendor ID        : %8.8X\r\n Product Code     : %8.8X\r\n"
                  " Revision Number  : %8.8X\r\n Serial Number    : %8.8X\r\n\r\n",
                  vendor, product, revision, serial);
    return text;
}

// The updates of a job that found slaves and loaded its file (durations masked).
inline std::vector<log_update> loaded_job_updates(const std::string& count_line,
                                                  const std::string& identity,
                                                  const std::string& verdict) {
    const std::string u1 = INIT;
    const std::string u2 = u1 + count_line;
    const std::string u3 = u2 + identity + "Writing...\r\n\r\n";
    const std::string u4 =
        u3 + "Finish.\r\nTotal EEPROM write time : # ms\r\n\r\nReading...\r\n\r\n";
    const std::string u5 =
        u4 + "Finish.\r\nTotal EEPROM read time : # ms\r\n\r\nVerifying...\r\n\r\n";
    const std::string u6 = u5 + verdict + END;
    return {{u1, 10}, {u2, 10}, {u3, 10}, {u4, 10}, {u5, 10}, {u6, 0}};
}

// Test adapters besides the simulated segment: "test:unopenable" cannot be opened; "test:wire"
// opens a scripted wire that the test sets up in `test_wire` (opened count in `test_opens`).
inline std::shared_ptr<fake_wire> test_wire;
inline int test_opens = 0;

inline bool accepts_test_adapter(std::string_view name) {
    return name.substr(0, 5) == "test:";
}

inline std::unique_ptr<capture_device> open_test_adapter(std::string_view name,
                                                         std::string& error) {
    if (name == "test:wire" && test_wire) {
        ++test_opens;
        return std::make_unique<fake_capture>(test_wire);
    }
    error = "no such test adapter";
    return nullptr;
}

class JobTest : public ::testing::Test {
  protected:
    JobTest() : clock_guard_(time_) {
        sim_register_capture_backend();
        capture_register_backend({accepts_test_adapter, open_test_adapter});
        test_wire = std::make_shared<fake_wire>();
        test_opens = 0;
        sim_opens_ = std::make_shared<int>(0);
        sim_set_open_hook([opens = sim_opens_](sim_segment&) { ++*opens; });
        // Every job test starts as a fresh process would.
        std::memset(image_work, 0, sizeof image_work);
        std::memset(image_reference, 0, sizeof image_reference);
        ecat_slaves_found = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvel_job_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }

    ~JobTest() override {
        sim_set_open_hook({});
        capture_unregister_backend(accepts_test_adapter);
        test_wire.reset();
        ecat_port_close(ecat_link_port);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::vector<uint8_t> read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    int sim_opens() const { return *sim_opens_; }

    ecat_virtual_time time_{1000000, 1};
    ecat_clock_source_guard clock_guard_;
    std::filesystem::path dir_;
    std::shared_ptr<int> sim_opens_;
};

// An image of `length` bytes with a recognisable pattern, the identity fields below and the
// given Size word (bytes 124-125, where the image reaches them).
inline constexpr uint32_t TEST_VENDOR = 0x00000A51;
inline constexpr uint32_t TEST_PRODUCT = 0x0D080001;
inline constexpr uint32_t TEST_REVISION = 0x00010002;
inline constexpr uint32_t TEST_SERIAL = 0x0000BEEF;

inline std::vector<uint8_t> make_image(size_t length, uint16_t size_word) {
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint32_t identity[4] = {TEST_VENDOR, TEST_PRODUCT, TEST_REVISION, TEST_SERIAL};
    for (size_t field = 0; field < 4; ++field) {
        for (size_t b = 0; b < 4; ++b) {
            const size_t offset = 16 + field * 4 + b;
            if (offset < length)
                image[offset] = static_cast<uint8_t>(identity[field] >> (8 * b));
        }
    }
    if (length > 124)
        image[124] = static_cast<uint8_t>(size_word & 0xFF);
    if (length > 125)
        image[125] = static_cast<uint8_t>(size_word >> 8);
    return image;
}
