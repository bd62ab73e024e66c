// Time sources under the link's clock: the real monotonic clock and the installed-source switch.
#include "time_source.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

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

void ecat_time_source::sleep_until_us(int64_t deadline_us) {
    const int64_t now = now_us();
    if (deadline_us <= now) return;
    const int64_t whole_ms = (deadline_us - now) / 1000;
    if (whole_ms > 0) sleep_ms(static_cast<uint32_t>(whole_ms));
    // The rest, below a millisecond, spun out: the coarse interface sleeps no shorter.
    while (now_us() < deadline_us) {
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

int64_t ecat_time_peek_us(ecat_time_source& source) {
    if (auto* virtual_time = dynamic_cast<ecat_virtual_time*>(&source)) {
        return virtual_time->peek_us();
    }
    return source.now_us();
}

namespace {
ecat_real_time real_time_source;
ecat_time_source* installed_source = &real_time_source;
}  // namespace

ecat_time_source& ecat_clock_source() { return *installed_source; }

void ecat_clock_set_source(ecat_time_source* source) {
    installed_source = source != nullptr ? source : &real_time_source;
}

ecat_clock_source_guard::ecat_clock_source_guard(ecat_time_source& source)
    : previous_(&ecat_clock_source()) {
    ecat_clock_set_source(&source);
}

ecat_clock_source_guard::~ecat_clock_source_guard() { ecat_clock_set_source(previous_); }
