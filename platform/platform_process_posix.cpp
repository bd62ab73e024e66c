// Processor time (getrusage, CLOCK_THREAD_CPUTIME_ID) and the host name (gethostname) on POSIX.
#include "platform_process.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

int64_t platform_process_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds join into one microsecond count, so 2 s user plus 500000 us becomes
    // 2500000; user and system time are then added.
    auto us = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

int64_t platform_thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Nanoseconds are truncated to whole microseconds: 1 s and 1999 ns gives 1000001.
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

std::string platform_host_name() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so a truncated name still
    // ends in a terminator.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}
