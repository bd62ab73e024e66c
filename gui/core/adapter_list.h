// The machine's network adapters as a linked list of adapter_entry records, and the text of a line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture_device.h"

inline constexpr int ADAPTER_TEXT_MAX = 128;  // 127 characters and the terminating NUL

// One adapter: the capture device name the port opens, and what the user reads.
struct adapter_entry {
    char name[ADAPTER_TEXT_MAX];         // empty when the library gives no name
    char description[ADAPTER_TEXT_MAX];  // empty when the library gives no description
    adapter_entry* next;                 // null at the end
};

// Builds a new list in enumeration order: the simulated segment first when one is offered, then
// the machine's Ethernet interfaces (capture_ethercat_adapters).
// Null when there is no adapter, or when the enumeration failed (reported on standard error).
// Release it with free_adapter_list.
adapter_entry* enumerate_adapters();
void free_adapter_list(adapter_entry* head);

struct adapter_list_deleter {
    void operator()(adapter_entry* head) const { free_adapter_list(head); }
};
using adapter_list_ptr = std::unique_ptr<adapter_entry, adapter_list_deleter>;

// Where enumerate_adapters gets the machine's adapters: capture_enumerate unless a test
// substitutes its own list. Returns the source it replaces.
using adapter_source = int (*)(std::vector<capture_adapter>& adapters, std::string& error);
adapter_source set_adapter_source(adapter_source source);

// The simulated segment's adapter name ("sim" or "sim:OPTIONS"), listed ahead of the machine's
// adapters; an empty name lists none.
void set_simulated_adapter(const std::string& name);
inline constexpr const char* SIMULATED_ADAPTER_DESCRIPTION = "Simulated EtherCAT segment";

inline constexpr const char* NO_DESCRIPTION_TEXT = "No description available";

// The line the selection dialog shows for an entry: on Linux the device name is the readable
// part and descriptions are mostly empty, so "name — description" (or the no-description text).
std::string adapter_line_text(const adapter_entry& entry);
