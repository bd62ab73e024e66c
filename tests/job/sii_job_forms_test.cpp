// The job's forms of the range transfers: slave EEPROM against image_work on the link context,
// and the failed-step count that verification relies on.
#include "sii_job_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ecat_context.h"
#include "image_store.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

namespace {

constexpr int32_t EEPROM_BYTES = 2048;

class sii_job_forms_test : public testing::Test {
  protected:
    // Each test gets a fresh 2048-byte simulated slave on the link port and a found count of 1.
    // The destructor closes the port and zeroes the count again, so no test inherits another's
    // state.
    sii_job_forms_test() {
        sim_segment_config config;
        config.slave.eeprom_size = EEPROM_BYTES;
        config.slave.timing = sim_timing::fast();
        segment = std::make_shared<sim_segment>(config);
        EXPECT_EQ(ecat_port_open_device(ecat_link_port, sim_capture_open(segment)), 1);
        ecat_slaves_found = 1;
    }
    ~sii_job_forms_test() override {
        ecat_port_close(ecat_link_port);
        ecat_slaves_found = 0;
    }

    ecat_virtual_time clock{0, 1};
    ecat_clock_source_guard clock_guard{clock};
    std::shared_ptr<sim_segment> segment;
};

TEST_F(sii_job_forms_test, write_and_read_use_the_work_image_of_slave_1) {
    // The pattern makes neighbouring bytes differ: byte 0 is 3, byte 1 is 8, and byte 51 wraps to
    // 258 - 256 = 2.
    for (int32_t i = 0; i < EEPROM_BYTES; ++i)
        image_work[i] = static_cast<uint8_t>(i * 5 + 3);
    const std::vector<uint8_t> image(image_work, image_work + EEPROM_BYTES);
    // The write form takes slave, length, offset, while the read form takes slave, offset, length.
    EXPECT_EQ(sii_write_range(1, EEPROM_BYTES, 0), 1);
    EXPECT_EQ(segment->slave(1).eeprom(), image);

    std::memset(image_work, 0, IMAGE_SIZE);
    EXPECT_EQ(sii_read_range(1, 0, 128), 1);
    // Reading back as a 128-byte header and then the rest also checks that the second range lands
    // at its offset.
    EXPECT_EQ(sii_read_range(1, 128, EEPROM_BYTES - 128), 1);
    EXPECT_EQ(sii_last_read_failed_steps(), 0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), image_work));
}

TEST_F(sii_job_forms_test, failed_steps_of_the_last_read_are_known) {
    sim_faults faults;
    faults.silent_slave = 1;
    segment->set_faults(faults);
    std::memset(image_work, 0xEE, 256);
    EXPECT_EQ(sii_read_range(1, 0, 128), 1);
    // 128 bytes in 4-byte steps gives 32 steps. A failed step leaves zeros, and byte 128 stays
    // 0xEE because the read never passes its range.
    EXPECT_EQ(sii_last_read_failed_steps(), 32);  // no status answer: 4-byte steps, all failed
    EXPECT_TRUE(std::all_of(image_work, image_work + 128, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(image_work[128], 0xEE);

    // A refused range transfers nothing and reports no failed step.
    EXPECT_EQ(sii_read_range(2, 0, 128), 0);
    EXPECT_EQ(sii_last_read_failed_steps(), 0);
}

TEST_F(sii_job_forms_test, ranges_are_refused_outside_the_work_image) {
    // 32640 + 129 = 32769 ends one byte too far, and a negative offset is refused too. Zero frames
    // seen shows that each refusal happens before anything is sent.
    EXPECT_EQ(sii_read_range(1, 32640, 129), 0);
    EXPECT_EQ(sii_write_range(1, 129, 32640), 0);
    EXPECT_EQ(sii_read_range(1, -128, 128), 0);
    EXPECT_EQ(segment->counters().frames_seen, 0u);
}

}  // namespace
