// The real time source on POSIX: CLOCK_MONOTONIC, nanosleep and the thread's timer slack.
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "time_source.h"

int64_t ecat_real_time::now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void ecat_real_time::sleep_ms(uint32_t ms) {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // Not ended early by signals: resume with what is left, as a non-alertable sleep would.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void ecat_real_time::sleep_until_us(int64_t deadline_us) {
    const timespec until{static_cast<time_t>(deadline_us / 1000000),
                         static_cast<long>(deadline_us % 1000000) * 1000L};
    // An absolute deadline: after a signal the same sleep simply goes on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

bool ecat_set_timer_slack_ns(unsigned long slack_ns) {
    return prctl(PR_SET_TIMERSLACK, slack_ns, 0, 0, 0) == 0;
}

int64_t ecat_real_time::timer_precision_us() { return 0; }

void ecat_real_time::yield() {}
