// Taking an adapter before its first frame: the platform's adapter lock for an adapter of the
// machine, nothing for one that a registered backend serves inside this process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapter_lock.h"

// Whether `name` goes to the capture library (libpcap, Npcap): no registered backend takes it.
// Only such an adapter is shared with other programs.
bool capture_is_machine_adapter(std::string_view name);

// The adapter lock of `adapter` for `program` (e.g. "quorvel program") where it is one of the
// machine's; `held` without a lock for one served in this process (the simulated segment).
adapter_lock_result adapter_take(std::string_view adapter, const std::string& program);
// The same with the places the locks live in (tests).
adapter_lock_result adapter_take(std::string_view adapter, const std::string& program,
                                 const std::vector<std::string>& places);
