// The process's and the thread's processor time on POSIX: getrusage, CLOCK_THREAD_CPUTIME_ID.
#include "platform_process.h"

#include <sys/resource.h>
#include <time.h>

int64_t platform_process_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

int64_t platform_thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}
