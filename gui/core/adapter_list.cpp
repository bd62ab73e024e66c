// Adapter enumeration into adapter_entry lists, through the capture-device seam.
#include "adapter_list.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

adapter_source current_source = &capture_enumerate;

std::string& simulated_adapter_name() {
    static std::string name;
    return name;
}

// Copies at most 127 characters and always terminates: longer names and descriptions are cut.
void copy_text(char (&field)[ADAPTER_TEXT_MAX], const std::string& text) {
    const size_t length = text.size() < ADAPTER_TEXT_MAX - 1 ? text.size() : ADAPTER_TEXT_MAX - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

adapter_source set_adapter_source(adapter_source source) {
    const adapter_source previous = current_source;
    current_source = source != nullptr ? source : &capture_enumerate;
    return previous;
}

void set_simulated_adapter(const std::string& name) {
    simulated_adapter_name() = name;
}

adapter_entry* enumerate_adapters() {
    std::vector<capture_adapter> adapters;
    if (!simulated_adapter_name().empty()) {
        adapters.push_back({simulated_adapter_name(), SIMULATED_ADAPTER_DESCRIPTION});
    }
    std::vector<capture_adapter> machine;
    std::string error;
    if (current_source(machine, error) == -1) {
        std::fprintf(stderr, "Error in pcap_findalldevs_ex: %s\n", error.c_str());
        // The simulated segment does not depend on the capture library, so it stays offered.
        if (adapters.empty()) {
            return nullptr;
        }
    } else {
        // Only the interfaces an EtherCAT frame can pass: the capture library also lists
        // pseudo-devices ("any", "nflog", "dbus-system", ...) and the loopback.
        const std::vector<capture_adapter> ethernet = capture_ethercat_adapters(machine);
        adapters.insert(adapters.end(), ethernet.begin(), ethernet.end());
    }

    adapter_entry* head = nullptr;
    adapter_entry** link = &head;
    for (const capture_adapter& adapter : adapters) {
        adapter_entry* entry = new (std::nothrow) adapter_entry{};
        if (entry == nullptr) {
            break;  // out of memory: the adapters listed so far keep their positions
        }
        entry->next = nullptr;
        copy_text(entry->name, adapter.name);
        copy_text(entry->description, adapter.description);
        *link = entry;
        link = &entry->next;
    }
    return head;
}

void free_adapter_list(adapter_entry* head) {
    while (head != nullptr) {
        adapter_entry* next = head->next;
        delete head;
        head = next;
    }
}

std::string adapter_line_text(const adapter_entry& entry) {
    std::string line = entry.name;
    line += " \u2014 ";
    line += entry.description[0] != '\0' ? entry.description : NO_DESCRIPTION_TEXT;
    return line;
}
