// Which capture devices can carry EtherCAT: the kernel's link type of each network interface.
#include <fstream>

#include "capture_device.h"

int capture_read_link_type(std::string_view name, const std::string& net_root) {
    // The name becomes one path component: it must not reach outside the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return CAPTURE_LINK_TYPE_UNKNOWN;
    }
    std::ifstream file(net_root + "/" + std::string(name) + "/type");
    int link_type = CAPTURE_LINK_TYPE_UNKNOWN;
    if (!(file >> link_type) || link_type < 0) {
        return CAPTURE_LINK_TYPE_UNKNOWN;
    }
    return link_type;
}

bool capture_can_carry_ethercat(const capture_adapter& adapter) {
    return adapter.link_type == CAPTURE_LINK_TYPE_ETHERNET && !adapter.loopback;
}

std::vector<capture_adapter> capture_ethercat_adapters(
    const std::vector<capture_adapter>& adapters) {
    std::vector<capture_adapter> kept;
    for (const capture_adapter& adapter : adapters) {
        if (capture_can_carry_ethercat(adapter)) {
            kept.push_back(adapter);
        }
    }
    return kept;
}
