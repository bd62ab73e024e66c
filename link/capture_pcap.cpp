// The libpcap capture backend: promiscuous, immediate, inbound only, non-blocking receive.
#include <pcap/pcap.h>
#include <poll.h>

#include <string>
#include <utility>

#include "capture_device.h"

namespace {

// Owns a pcap_t; closing is destruction.
class pcap_handle {
public:
    // Takes ownership of the handle, which may be null when pcap_create failed; the destructor
    // then closes nothing.
    explicit pcap_handle(pcap_t* handle) : handle_(handle) {}
    ~pcap_handle() {
        if (handle_ != nullptr) pcap_close(handle_);
    }
    pcap_handle(const pcap_handle&) = delete;
    pcap_handle& operator=(const pcap_handle&) = delete;
    pcap_t* get() const { return handle_; }
    // Hands the pcap_t over and leaves this wrapper empty, so its destructor no longer closes it;
    // the new owner must close it.
    pcap_t* release() {
        pcap_t* h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    pcap_t* handle_;
};

class pcap_capture_device final : public capture_device {
public:
    explicit pcap_capture_device(pcap_t* handle) : handle_(handle) {}

    int send(const uint8_t* frame, int length) override {
        return pcap_sendpacket(handle_.get(), frame, length) == 0 ? 0 : -1;
    }

    // pcap_next_ex returns 1 with a packet, 0 when the non-blocking handle has nothing ready, and
    // a negative value on error or end. The data pointer belongs to libpcap and stays valid only
    // until the next call on this handle.
    capture_receive_result receive(capture_packet& packet) override {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int result = pcap_next_ex(handle_.get(), &header, &data);
        if (result == 0) return capture_receive_result::nothing;
        if (result < 0 || header == nullptr || data == nullptr) return capture_receive_result::error;
        packet.data = data;
        packet.captured_length = header->caplen;
        packet.wire_length = header->len;
        return capture_receive_result::packet;
    }

    // Returns false when libpcap offers no selectable descriptor, so the caller must poll instead.
    // Otherwise it returns true after ppoll, whether a packet arrived, the time ran out or ppoll
    // failed. For example, 2500 us becomes 0 s and 2500000 ns.
    bool wait_for_packet(int64_t timeout_us) override {
        const int fd = pcap_get_selectable_fd(handle_.get());
        if (fd < 0)
            return false;
        pollfd descriptor{fd, POLLIN, 0};
        const timespec wait{static_cast<time_t>(timeout_us / 1000000),
                            static_cast<long>(timeout_us % 1000000) * 1000L};
        ppoll(&descriptor, 1, &wait, nullptr);
        return true;
    }

private:
    pcap_handle handle_;
};

constexpr int SNAPSHOT_LENGTH = 65536;

// Snapshot length, promiscuous and immediate mode must be set before pcap_activate, and the
// direction after it; any failing step ends configuration with libpcap's message in error.
bool configured(pcap_t* handle, std::string& error) {
    // Promiscuous: every frame on the wire, whatever its destination. Immediate: each frame is
    // delivered as it arrives. Non-blocking: a receive returns at once when nothing waits.
    if (pcap_set_snaplen(handle, SNAPSHOT_LENGTH) != 0 || pcap_set_promisc(handle, 1) != 0 ||
        pcap_set_immediate_mode(handle, 1) != 0) {
        error = pcap_geterr(handle);
        return false;
    }
    if (pcap_activate(handle) < 0) {
        error = pcap_geterr(handle);
        return false;
    }
    // Inbound only: a copy of our own request carries the awaited index and would pass for its
    // reply. Set after activation, where libpcap accepts it.
    if (pcap_setdirection(handle, PCAP_D_IN) != 0) {
        error = pcap_geterr(handle);
        return false;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    if (pcap_setnonblock(handle, 1, errbuf) != 0) {
        error = errbuf;
        return false;
    }
    return true;
}

}  // namespace

// The library is linked in, so this always succeeds and leaves error untouched.
bool capture_library_available(std::string& error) {
    (void)error;
    return true;  // linked in
}

std::string capture_library_version() {
    const char* version = pcap_lib_version();
    // A null version string becomes an empty string.
    return version != nullptr ? version : "";
}

std::unique_ptr<capture_device> capture_open_pcap(std::string_view name, std::string& error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    const std::string device(name);
    // The local owner closes the pcap_t on every early return, including a failed configuration.
    pcap_handle handle(pcap_create(device.c_str(), errbuf));
    if (handle.get() == nullptr) {
        error = errbuf;
        return nullptr;
    }
    if (!configured(handle.get(), error)) return nullptr;
    // Ownership moves to the device only once configuration has fully succeeded.
    return std::make_unique<pcap_capture_device>(handle.release());
}

int capture_enumerate(std::vector<capture_adapter>& adapters, std::string& error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    // The list is cleared first, so a failed enumeration leaves it empty.
    adapters.clear();
    if (pcap_findalldevs(&devices, errbuf) == -1) {
        error = errbuf;
        return -1;
    }
    for (const pcap_if_t* d = devices; d != nullptr; d = d->next) {
        capture_adapter adapter{d->name != nullptr ? d->name : "",
                                d->description != nullptr ? d->description : ""};
        // A null name or description becomes an empty string. The link type is read by the
        // adapter's name under the given sysfs root.
        adapter.link_type = capture_read_link_type(adapter.name, CAPTURE_SYSFS_NET_ROOT);
        adapter.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
        adapters.push_back(std::move(adapter));
    }
    // The adapters hold copies of the strings, so the libpcap list can be freed here.
    pcap_freealldevs(devices);
    return 0;
}
