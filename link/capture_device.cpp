// The capture-backend registry: names that a registered backend accepts go there, others to libpcap.
#include "capture_device.h"

#include <algorithm>

#include "adapter_take.h"

namespace {
// A function-local static, built on first use, so a backend registered during another file's
// static initialisation still finds the vector ready.
std::vector<capture_backend>& registered_backends() {
    static std::vector<capture_backend> backends;
    return backends;
}
}  // namespace

void capture_register_backend(const capture_backend& backend) {
    // Dropping entries with the same `accepts` first keeps at most one per function; push_back
    // then puts the new one last, which capture_open asks first.
    capture_unregister_backend(backend.accepts);
    registered_backends().push_back(backend);
}

void capture_unregister_backend(bool (*accepts)(std::string_view name)) {
    auto& backends = registered_backends();
    backends.erase(std::remove_if(backends.begin(), backends.end(),
                                  [accepts](const capture_backend& b) { return b.accepts == accepts; }),
                   backends.end());
}

bool capture_is_machine_adapter(std::string_view name) {
    // Any registered backend with both functions that accepts the name makes it not the machine's,
    // whatever its place in the order.
    for (const capture_backend& backend : registered_backends()) {
        if (backend.accepts != nullptr && backend.open != nullptr && backend.accepts(name))
            return false;
    }
    return true;
}

std::unique_ptr<capture_device> capture_open(std::string_view name, std::string& error) {
    const auto& backends = registered_backends();
    // Walks from the back so the latest registration wins: with two backends accepting "sim0", the
    // later one opens it.
    for (auto it = backends.rbegin(); it != backends.rend(); ++it) {
        if (it->accepts != nullptr && it->open != nullptr && it->accepts(name)) {
            // Its result is returned even when it is nullptr; libpcap is then not tried.
            return it->open(name, error);
        }
    }
    return capture_open_pcap(name, error);
}
