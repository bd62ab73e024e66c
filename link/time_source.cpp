// Time sources under the link's clock: the real monotonic clock and the installed-source switch.
#include "time_source.h"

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
