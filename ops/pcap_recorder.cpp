// Recording frames into a libpcap savefile, written here in the savefile's own layout (a global
// header, then a record header and the bytes of each packet), so no capture library is needed.
#include "pcap_recorder.h"

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>

namespace {

// Snapshot length of the savefile: whole Ethernet frames always fit.
constexpr uint32_t RECORDING_SNAPSHOT_LENGTH = 65535;
// The libpcap magic for microsecond timestamps, written little-endian like every other field so
// readers detect that order.
constexpr uint32_t SAVEFILE_MAGIC_MICROSECONDS = 0xA1B2C3D4;
constexpr uint16_t SAVEFILE_VERSION_MAJOR = 2;
constexpr uint16_t SAVEFILE_VERSION_MINOR = 4;
constexpr uint32_t LINKTYPE_ETHERNET = 1;

// The savefile's fields are in the writer's byte order, which its magic number tells the reader;
// little-endian is written here on every machine, with the magic to match.
void put_u16(uint8_t* at, uint16_t value) {
    // Low byte first, e.g. 0x0204 becomes the bytes 04 02.
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Owns the FILE and closes it on destruction; shared between the opener and the recording device,
// so the file lives as long as either holds it.
class pcap_recording {
  public:
    explicit pcap_recording(std::FILE* file) : file_(file) {}
    ~pcap_recording() { std::fclose(file_); }
    pcap_recording(const pcap_recording&) = delete;
    pcap_recording& operator=(const pcap_recording&) = delete;

    // The 24-byte global header: magic, version 2.4, zeros for zone and accuracy, snapshot length
    // and link type; flushed so a failure shows up before any frame is recorded.
    bool write_header() {
        uint8_t header[24] = {};
        put_u32(header, SAVEFILE_MAGIC_MICROSECONDS);
        put_u16(header + 4, SAVEFILE_VERSION_MAJOR);
        put_u16(header + 6, SAVEFILE_VERSION_MINOR);
        // Bytes 8-15: time zone offset and timestamp accuracy, both 0 (UTC).
        put_u32(header + 16, RECORDING_SNAPSHOT_LENGTH);
        put_u32(header + 20, LINKTYPE_ETHERNET);
        return std::fwrite(header, 1, sizeof header, file_) == sizeof header &&
               std::fflush(file_) == 0;
    }

    // One record: a 16-byte header of seconds, microseconds, kept and wire length, then the kept
    // bytes; e.g. a 70000-byte packet keeps 65535 bytes while its wire length stays 70000, which
    // tells readers it was cut.
    void record(const uint8_t* data, uint32_t captured, uint32_t wire) {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
        const uint32_t kept = captured < RECORDING_SNAPSHOT_LENGTH ? captured
                                                                   : RECORDING_SNAPSHOT_LENGTH;
        uint8_t header[16];
        // Seconds, then the remaining microseconds, of the system clock's time since its epoch.
        put_u32(header, static_cast<uint32_t>(us / 1000000));
        put_u32(header + 4, static_cast<uint32_t>(us % 1000000));
        put_u32(header + 8, kept);
        put_u32(header + 12, wire);
        std::fwrite(header, 1, sizeof header, file_);
        std::fwrite(data, 1, kept, file_);
    }
    void flush() { std::fflush(file_); }

  private:
    std::FILE* file_;
};

namespace {

// Passes every call on to the wrapped device; only send and receive also record what went through.
class recording_device final : public capture_device {
  public:
    recording_device(std::unique_ptr<capture_device> inner,
                     std::shared_ptr<pcap_recording> recording)
        : inner_(std::move(inner)), recording_(std::move(recording)) {}
    // Flushes pending records; the file itself closes when the last owner of the recording
    // releases it.
    ~recording_device() override { recording_->flush(); }

    int send(const uint8_t* frame, int length) override {
        const int result = inner_->send(frame, length);
        // Only a send that returned 0 with a non-empty frame is recorded, with the frame's length
        // as both captured and wire length.
        if (result == 0 && length > 0) {
            const auto n = static_cast<uint32_t>(length);
            recording_->record(frame, n, n);
        }
        return result;
    }

    capture_receive_result receive(capture_packet& packet) override {
        const capture_receive_result result = inner_->receive(packet);
        // Only actual packets with data are recorded; other receive results pass through
        // untouched.
        if (result == capture_receive_result::packet && packet.data != nullptr)
            recording_->record(packet.data, packet.captured_length, packet.wire_length);
        return result;
    }

    bool wait_for_packet(int64_t timeout_us) override { return inner_->wait_for_packet(timeout_us); }
    bool close(std::string& error) override { return inner_->close(error); }
    void use_time_source(ecat_time_source* source) override { inner_->use_time_source(source); }
    int64_t next_packet_due_us() const override { return inner_->next_packet_due_us(); }

  private:
    std::unique_ptr<capture_device> inner_;
    std::shared_ptr<pcap_recording> recording_;
};

}  // namespace

std::shared_ptr<pcap_recording> pcap_recording_open(const std::string& path, std::string& error) {
    // Cleared so strerror reports fopen's own failure.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto recording = std::make_shared<pcap_recording>(file);
    // On failure the recording's destructor closes the file as `recording` goes out of scope.
    if (!recording->write_header()) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return recording;
}

std::unique_ptr<capture_device> pcap_recording_device(std::unique_ptr<capture_device> inner,
                                                      std::shared_ptr<pcap_recording> recording) {
    return std::make_unique<recording_device>(std::move(inner), std::move(recording));
}
