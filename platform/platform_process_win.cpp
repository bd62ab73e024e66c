// Processor time (GetProcessTimes, GetThreadTimes) and the host name (GetComputerName), Windows.
#include "platform_process.h"

#include <windows.h>

int64_t platform_process_cpu_us() {
    FILETIME created{}, exited{}, kernel{}, user{};
    // The creation and exit times are required by the call but not used; a failed call yields 0
    // rather than an error.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    // FILETIME counts 100 ns units.
    auto us = [](const FILETIME& t) {
        // The two 32-bit halves form one count of 100 ns units, and dividing by 10 gives
        // microseconds: 25000000 units become 2500000 us, that is 2.5 s.
        return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10;
    };
    return us(kernel) + us(user);
}

int64_t platform_thread_cpu_us() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    auto us = [](const FILETIME& t) {
        return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10;
    };
    return us(kernel) + us(user);
}

std::string platform_host_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The length goes in as the buffer size in characters and comes back as the name's length
    // without the terminator.
    DWORD length = sizeof name;
    if (!GetComputerNameA(name, &length))
        return {};
    return std::string(name, length);
}
