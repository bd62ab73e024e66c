// The Npcap capture backend (Windows): pcap_open with flags 0x19 and no read time-out, a
// non-blocking receive, the capture handle's event (and a timer) for waiting, and the Ethernet
// adapters.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capture_device.h"
#include "npcap_adapters.h"
#include "npcap_api.h"
#include "waitable_timer_win.h"

namespace {

constexpr int SNAPSHOT_LENGTH = 65536;
constexpr size_t ETHERNET_SOURCE_OFFSET = 6;
constexpr size_t ETHERNET_ADDRESS_BYTES = 6;

// The device name users see and type: Npcap's source string without its "rpcap://" prefix.
std::string device_name(const char* source) {
    std::string name = source != nullptr ? source : "";
    const std::string prefix = npcap::PCAP_SRC_IF_STRING;
    if (name.compare(0, prefix.size(), prefix) == 0)
        name.erase(0, prefix.size());
    return name;
}

class npcap_capture_device final : public capture_device {
public:
    npcap_capture_device(const npcap::api& api, npcap::pcap_t* handle) : api_(api), handle_(handle) {}
    ~npcap_capture_device() override { api_.close(handle_); }
    npcap_capture_device(const npcap_capture_device&) = delete;
    npcap_capture_device& operator=(const npcap_capture_device&) = delete;

    int send(const uint8_t* frame, int length) override {
        if (length >= static_cast<int>(ETHERNET_SOURCE_OFFSET + ETHERNET_ADDRESS_BYTES)) {
            std::memcpy(sent_source_, frame + ETHERNET_SOURCE_OFFSET, ETHERNET_ADDRESS_BYTES);
            sent_any_ = true;
        }
        return api_.sendpacket(handle_, frame, length) == 0 ? 0 : -1;
    }

    capture_receive_result receive(capture_packet& packet) override {
        for (;;) {
            npcap::pcap_pkthdr* header = nullptr;
            const unsigned char* data = nullptr;
            const int result = api_.next_ex(handle_, &header, &data);
            if (result == 0)
                return capture_receive_result::nothing;
            if (result < 0 || header == nullptr || data == nullptr)
                return capture_receive_result::error;
            // Our own frame coming back (a capture library that does not honour
            // PCAP_OPENFLAG_NOCAPTURE_LOCAL delivers it): it carries the awaited index and would
            // pass for its reply. Replies have bit 1 of the first source byte set by the slaves.
            if (is_own_frame(data, header->caplen))
                continue;
            packet.data = data;
            packet.captured_length = header->caplen;
            packet.wire_length = header->len;
            return capture_receive_result::packet;
        }
    }

    // Waits for the capture handle's event (signalled as a packet arrives), with the time-out on
    // a waitable timer so that it is not rounded to the millisecond. Without the event (Wine's
    // wpcap.dll, where pcap_getevent ends the process) the caller polls.
    bool wait_for_packet(int64_t timeout_us) override {
        HANDLE event = api_.getevent != nullptr ? api_.getevent(handle_) : nullptr;
        if (event == nullptr)
            return false;
        if (timer_.wait_event_us(event, timeout_us))
            return true;
        // No timer: whole milliseconds, rounded down so that the wait does not overrun.
        const int64_t timeout_ms = std::min<int64_t>(timeout_us / 1000, 0x7FFFFFFF);
        if (timeout_ms <= 0)
            return false;
        WaitForSingleObject(event, static_cast<DWORD>(timeout_ms));
        return true;
    }

private:
    bool is_own_frame(const unsigned char* data, uint32_t captured) const {
        return sent_any_ && captured >= ETHERNET_SOURCE_OFFSET + ETHERNET_ADDRESS_BYTES &&
               std::memcmp(data + ETHERNET_SOURCE_OFFSET, sent_source_, ETHERNET_ADDRESS_BYTES) == 0;
    }

    const npcap::api& api_;
    npcap::pcap_t* handle_;
    waitable_timer timer_;
    uint8_t sent_source_[ETHERNET_ADDRESS_BYTES] = {};
    bool sent_any_ = false;
};

// The link type of a device named "\Device\NPF_{GUID}": Ethernet when the IP helper calls that
// adapter an Ethernet one (Wi-Fi adapters are IF_TYPE_IEEE80211, the loopback its own type).
int link_type_of(const std::string& name, const std::vector<npcap_adapter_info>& adapters) {
    const npcap_adapter_info* adapter = npcap_adapter_of_device(adapters, name);
    if (adapter == nullptr)
        return CAPTURE_LINK_TYPE_UNKNOWN;
    return adapter->if_type == IF_TYPE_ETHERNET_CSMACD ? CAPTURE_LINK_TYPE_ETHERNET
                                                       : CAPTURE_LINK_TYPE_UNKNOWN;
}

}  // namespace

bool capture_library_available(std::string& error) {
    return npcap::load(error) != nullptr;
}

std::string capture_library_version() {
    std::string error;
    const npcap::api* api = npcap::load(error);
    if (api == nullptr || api->lib_version == nullptr)
        return {};
    const char* version = api->lib_version();
    return version != nullptr ? version : "";
}

std::unique_ptr<capture_device> capture_open_pcap(std::string_view name, std::string& error) {
    const npcap::api* api = npcap::load(error);
    if (api == nullptr)
        return nullptr;
    char errbuf[npcap::PCAP_ERRBUF_SIZE] = {};
    const std::string source = npcap::PCAP_SRC_IF_STRING + std::string(name);
    npcap::pcap_t* handle = api->open(source.c_str(), SNAPSHOT_LENGTH, npcap::OPEN_FLAGS,
                                      npcap::READ_TIMEOUT_NONE, nullptr, errbuf);
    if (handle == nullptr) {
        error = errbuf[0] != '\0' ? errbuf : "pcap_open failed";
        return nullptr;
    }
    auto device = std::make_unique<npcap_capture_device>(*api, handle);
    // A read time-out of -1 already returns at once; non-blocking mode makes sure of it.
    if (api->setnonblock(handle, 1, errbuf) != 0) {
        error = errbuf;
        return nullptr;
    }
    return device;
}

int capture_enumerate(std::vector<capture_adapter>& adapters, std::string& error) {
    adapters.clear();
    const npcap::api* api = npcap::load(error);
    if (api == nullptr)
        return -1;
    char errbuf[npcap::PCAP_ERRBUF_SIZE] = {};
    npcap::pcap_if* devices = nullptr;
    if (api->findalldevs_ex(npcap::PCAP_SRC_IF_STRING, nullptr, &devices, errbuf) == -1) {
        error = errbuf;
        return -1;
    }
    const std::vector<npcap_adapter_info> types = npcap_adapters();
    for (const npcap::pcap_if* d = devices; d != nullptr; d = d->next) {
        capture_adapter adapter{device_name(d->name),
                                d->description != nullptr ? d->description : ""};
        adapter.loopback = (d->flags & npcap::PCAP_IF_LOOPBACK) != 0;
        adapter.link_type = (d->flags & npcap::PCAP_IF_WIRELESS) != 0
                                ? CAPTURE_LINK_TYPE_UNKNOWN
                                : link_type_of(adapter.name, types);
        adapters.push_back(std::move(adapter));
    }
    api->freealldevs(devices);
    return 0;
}
