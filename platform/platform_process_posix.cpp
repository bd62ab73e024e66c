// The process's processor time on POSIX: getrusage.
#include "platform_process.h"

#include <sys/resource.h>

int64_t platform_process_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}
