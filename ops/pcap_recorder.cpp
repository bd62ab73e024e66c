// Recording frames into a libpcap savefile through pcap_open_dead and pcap_dump.
#include "pcap_recorder.h"

#include <pcap/pcap.h>
#include <sys/time.h>

// Snapshot length of the savefile: whole Ethernet frames always fit.
constexpr int RECORDING_SNAPSHOT_LENGTH = 65535;

class pcap_recording {
  public:
    pcap_recording(pcap_t* dead, pcap_dumper_t* dumper) : dead_(dead), dumper_(dumper) {}
    ~pcap_recording() {
        pcap_dump_close(dumper_);
        pcap_close(dead_);
    }
    pcap_recording(const pcap_recording&) = delete;
    pcap_recording& operator=(const pcap_recording&) = delete;

    void record(const uint8_t* data, uint32_t captured, uint32_t wire) {
        pcap_pkthdr header{};
        gettimeofday(&header.ts, nullptr);
        header.caplen = captured;
        header.len = wire;
        pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, data);
    }
    void flush() { pcap_dump_flush(dumper_); }

  private:
    pcap_t* dead_;
    pcap_dumper_t* dumper_;
};

namespace {

class recording_device final : public capture_device {
  public:
    recording_device(std::unique_ptr<capture_device> inner,
                     std::shared_ptr<pcap_recording> recording)
        : inner_(std::move(inner)), recording_(std::move(recording)) {}
    ~recording_device() override { recording_->flush(); }

    int send(const uint8_t* frame, int length) override {
        const int result = inner_->send(frame, length);
        if (result == 0 && length > 0) {
            const auto n = static_cast<uint32_t>(length);
            recording_->record(frame, n, n);
        }
        return result;
    }

    capture_receive_result receive(capture_packet& packet) override {
        const capture_receive_result result = inner_->receive(packet);
        if (result == capture_receive_result::packet && packet.data != nullptr)
            recording_->record(packet.data, packet.captured_length, packet.wire_length);
        return result;
    }

    int selectable_fd() const override { return inner_->selectable_fd(); }
    void use_time_source(ecat_time_source* source) override { inner_->use_time_source(source); }
    int64_t next_packet_due_us() const override { return inner_->next_packet_due_us(); }

  private:
    std::unique_ptr<capture_device> inner_;
    std::shared_ptr<pcap_recording> recording_;
};

}  // namespace

std::shared_ptr<pcap_recording> pcap_recording_open(const std::string& path, std::string& error) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, RECORDING_SNAPSHOT_LENGTH);
    if (dead == nullptr) {
        error = "cannot prepare a frame recording";
        return nullptr;
    }
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) {
        error = "cannot write " + path + ": " + pcap_geterr(dead);
        pcap_close(dead);
        return nullptr;
    }
    return std::make_shared<pcap_recording>(dead, dumper);
}

std::unique_ptr<capture_device> pcap_recording_device(std::unique_ptr<capture_device> inner,
                                                      std::shared_ptr<pcap_recording> recording) {
    return std::make_unique<recording_device>(std::move(inner), std::move(recording));
}
