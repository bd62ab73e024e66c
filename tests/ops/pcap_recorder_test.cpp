// Frame recording: every frame sent and received lands in a savefile that libpcap reads back.
#include "pcap_recorder.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <filesystem>

#include "ops_fixture.h"

namespace {

TEST(pcap_recorder, records_every_frame_sent_and_received_with_ethernet_link_type) {
    // The guard installs clock as the clock source for the test's scope.
    ecat_virtual_time clock;
    ecat_clock_source_guard guard(clock);
    // The process ID in the file name keeps concurrent test runs from writing to the same
    // savefile.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("quorvel_pcap_test_" + std::to_string(::getpid()));
    std::string error;
    // The recording is opened before the link; on failure it is empty and error says why.
    std::shared_ptr<pcap_recording> recording = pcap_recording_open(path.string(), error);
    ASSERT_TRUE(recording) << error;
    sim_segment_config config;
    config.slaves = 2;
    auto segment = std::make_shared<sim_segment>(config);
    link_request request;
    request.time = &clock;
    // wrap_device puts the recorder around the simulated capture device, so every frame the link
    // sends or receives passes through it. The lambda holds its own shared_ptr to the recording.
    request.wrap_device = [recording](std::unique_ptr<capture_device> device) {
        return pcap_recording_device(std::move(device), recording);
    };
    std::unique_ptr<device_link> link = device_link_open_device(sim_capture_open(segment), request);
    // Counting slaves and reading a register both exchange frames that the recorder sees.
    ASSERT_EQ(link->count_slaves(), 2);
    uint8_t status[2];
    ASSERT_TRUE(link->read_registers(2, 0x0502, status, sizeof status));
    // The processed-frame count is taken before the link is released; it is the figure both
    // directions are compared with.
    const uint64_t frames = segment->counters().frames_processed;
    // Both owners of the recording are dropped before libpcap opens the file, so no further frames
    // are recorded.
    link.reset();
    recording.reset();

    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), errbuf);
    ASSERT_NE(file, nullptr) << errbuf;
    EXPECT_EQ(pcap_datalink(file), DLT_EN10MB);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int sent = 0;
    int received = 0;
    while (pcap_next_ex(file, &header, &data) == 1) {
        // At least the 14-byte Ethernet header must be present (destination 6, source 6, EtherType
        // 2) before bytes 12, 13 and 6 are read.
        ASSERT_GE(header->caplen, 14u);
        EXPECT_EQ(data[12], 0x88);  // EtherType 0x88A4
        EXPECT_EQ(data[13], 0xA4);
        // A returned frame has bit 1 of the first source-address byte set.
        ((data[6] & 0x02) != 0 ? received : sent)++;
    }
    pcap_close(file);
    std::filesystem::remove(path);
    // Every frame the segment processed is expected once as sent and once as returned, so both
    // counts equal frames_processed.
    EXPECT_EQ(sent, static_cast<int>(frames));
    EXPECT_EQ(received, static_cast<int>(frames));
}

TEST(pcap_recorder, an_unwritable_path_is_refused) {
    std::string error;
    // Opening a file in a folder that does not exist must fail and leave a non-empty error.
    EXPECT_FALSE(pcap_recording_open("/nonexistent-folder/x.pcap", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
