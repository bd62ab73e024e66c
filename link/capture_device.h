// The capture-device seam: how the port reaches an adapter (libpcap, the simulated segment, or a
// scripted fake in unit tests), and how adapters are enumerated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ecat_time_source;

// One received packet. `data` stays valid until the next receive on the device or its close.
struct capture_packet {
    const uint8_t* data = nullptr;
    uint32_t captured_length = 0;  // bytes present at `data`
    uint32_t wire_length = 0;      // length of the packet on the wire (may exceed what was captured)
};

enum class capture_receive_result { packet, nothing, error };

// An open adapter. Destruction releases it.
class capture_device {
public:
    virtual ~capture_device() = default;
    // Ends the device's work that can fail when it closes (a simulated segment saving its
    // EEPROMs): true when all of it was done, else false with `error` saying what was lost. No
    // frame is sent after it; destruction follows. A device destroyed without close() does that
    // work then and can only report a failure on standard error.
    virtual bool close(std::string& error) {
        (void)error;
        return true;
    }
    // Sends `length` bytes unchanged. 0 when sent, -1 otherwise.
    virtual int send(const uint8_t* frame, int length) = 0;
    // Never waits: a packet, nothing pending, or an error.
    virtual capture_receive_result receive(capture_packet& packet) = 0;
    // Sleeps until a packet may be waiting, at most `timeout_us` (a signal may end it sooner), so
    // that a caller can wait without spinning; false at once when the device cannot wait (the
    // caller then polls receive() again). Drain receive() before waiting.
    virtual bool wait_for_packet(int64_t timeout_us) {
        (void)timeout_us;
        return false;
    }
    // The time source the device's own timing follows, when it has any (the in-process simulated
    // segment processes frames at that source's time). Devices without timing ignore it; a device
    // that wraps another passes it on. nullptr restores the device's default (the link clock's).
    virtual void use_time_source(ecat_time_source* source) { (void)source; }
    // For a device that cannot wait but knows when its next packet can come (the in-process
    // segment, whose replies wait for its latency): that time, in the microseconds of the source
    // it follows; CAPTURE_NOTHING_COMING when nothing comes until something is sent; -1 when it
    // cannot tell. A device that wraps another passes it on.
    virtual int64_t next_packet_due_us() const { return -1; }
};

inline constexpr int64_t CAPTURE_NOTHING_COMING = INT64_MAX;

// The kernel's link type of an Ethernet interface (ARPHRD_ETHER in /sys/class/net/NAME/type).
inline constexpr int CAPTURE_LINK_TYPE_ETHERNET = 1;
inline constexpr int CAPTURE_LINK_TYPE_UNKNOWN = -1;  // no network interface behind the name

struct capture_adapter {
    std::string name;         // what capture_open takes
    std::string description;  // empty when the backend has none
    int link_type = CAPTURE_LINK_TYPE_UNKNOWN;
    bool loopback = false;
};

// A backend that opens some adapter names (for instance every name starting with "sim").
struct capture_backend {
    bool (*accepts)(std::string_view name) = nullptr;
    // nullptr when the adapter cannot be opened; `error` then says why.
    std::unique_ptr<capture_device> (*open)(std::string_view name, std::string& error) = nullptr;
};

// Registers a backend ahead of libpcap; later registrations are asked first. Registering the same
// `accepts` function again replaces the earlier entry.
void capture_register_backend(const capture_backend& backend);
void capture_unregister_backend(bool (*accepts)(std::string_view name));

// Opens an adapter by name: the first registered backend that accepts the name, else libpcap.
std::unique_ptr<capture_device> capture_open(std::string_view name, std::string& error);

// The machine's capture devices in libpcap's order (the simulated segment is not listed), each
// with its link type and loopback flag. 0 on success; -1 on failure, with `error` set to
// libpcap's text.
int capture_enumerate(std::vector<capture_adapter>& adapters, std::string& error);

// EtherCAT frames are Ethernet frames: only an interface whose link type is Ethernet, and that is
// not the loopback, can carry them. Pseudo-devices such as "any", "nflog" or "dbus-system" have
// no link type at all.
bool capture_can_carry_ethercat(const capture_adapter& adapter);
// Those of `adapters` that can, in their order.
std::vector<capture_adapter> capture_ethercat_adapters(const std::vector<capture_adapter>& adapters);

// The link type the kernel gives for interface `name` in `net_root`/NAME/type (the system's
// folder is /sys/class/net); CAPTURE_LINK_TYPE_UNKNOWN when there is no such interface or the
// name cannot be one (empty, ".", "..", or holding a '/').
int capture_read_link_type(std::string_view name, const std::string& net_root);
inline constexpr const char* CAPTURE_SYSFS_NET_ROOT = "/sys/class/net";

// Whether the machine's capture library can be used: always where libpcap is linked in; on
// Windows whether Npcap could be loaded, else false with "Npcap is not installed: ..." in `error`.
bool capture_library_available(std::string& error);
// The capture library's own version text (pcap_lib_version), e.g. "Npcap version 1.79, based on
// libpcap version 1.10.4"; empty where it is not loaded or does not tell.
std::string capture_library_version();

// The libpcap backend, for callers that want it explicitly (the simulator serving an interface).
std::unique_ptr<capture_device> capture_open_pcap(std::string_view name, std::string& error);
