// Linux facts for `quorvel doctor`: CAP_NET_RAW or root, the link's flags and speed, and the
// driver's interrupt coalescing through the ethtool ioctl (ETHTOOL_GCOALESCE, a read).
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "doctor_platform.h"

namespace {

constexpr int CAP_NET_RAW_BIT = 13;  // linux/capability.h

std::string read_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// A name the kernel could hold: no path separators, not "." or "..", short enough.
bool plausible_interface(const std::string& name) {
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

}  // namespace

doctor_raw_access doctor_read_raw_access(const std::string& program) {
    doctor_raw_access access;
    access.advice = "run as root, or grant the capability: sudo setcap cap_net_raw+ep \"$(command -v " +
                    program + ")\"";
    if (geteuid() == 0) {
        access.granted = true;
        access.how = "root";
        return access;
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        unsigned long long effective = 0;
        std::istringstream(line.substr(7)) >> std::hex >> effective;
        access.granted = (effective >> CAP_NET_RAW_BIT) & 1;
        break;
    }
    access.how = access.granted ? "CAP_NET_RAW" : "neither root nor CAP_NET_RAW";
    return access;
}

doctor_link_state doctor_read_link_state(const std::string& adapter) {
    doctor_link_state state;
    if (!plausible_interface(adapter))
        return state;
    state.bring_up = "sudo ip link set " + adapter + " up";
    // The interface flags: up (IFF_UP) with a carrier (IFF_RUNNING).
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return state;
    ifreq request{};
    std::strncpy(request.ifr_name, adapter.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        state.known = true;
        // The carrier as the driver reports it stands in where the operational state lags
        // behind (some virtual interfaces keep IFF_RUNNING clear while frames flow).
        const bool carrier = (request.ifr_flags & IFF_RUNNING) ||
                             read_line("/sys/class/net/" + adapter + "/carrier") == "1";
        state.up = (request.ifr_flags & IFF_UP) && carrier;
    }
    close(fd);
    if (!state.known)
        return state;
    // The speed of a link that is down cannot be read; "-1" is "unknown".
    const std::string speed = read_line("/sys/class/net/" + adapter + "/speed");
    if (!speed.empty()) {
        char* end = nullptr;
        const long value = std::strtol(speed.c_str(), &end, 10);
        if (end != speed.c_str() && value > 0 && value < 10000000)
            state.speed_mbps = static_cast<int>(value);
    }
    return state;
}

doctor_coalescing doctor_read_coalescing(const std::string& adapter) {
    doctor_coalescing result;
    result.off_command = "sudo ethtool -C " + adapter + " adaptive-rx off rx-usecs 0 rx-frames 1";
    if (!plausible_interface(adapter))
        return result;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return result;
    ethtool_coalesce coalesce{};
    coalesce.cmd = ETHTOOL_GCOALESCE;  // a query: the settings are only read
    ifreq request{};
    std::strncpy(request.ifr_name, adapter.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&coalesce);
    if (ioctl(fd, SIOCETHTOOL, &request) == 0) {
        result.reported = true;
        result.rx_usecs = coalesce.rx_coalesce_usecs;
        result.rx_frames = coalesce.rx_max_coalesced_frames;
        result.adaptive_rx = coalesce.use_adaptive_rx_coalesce != 0;
    }
    close(fd);
    return result;
}
