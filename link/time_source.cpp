// Time sources under the link's clock: the coarse-sleep fallback and the installed-source switch.
// The real clock of each platform is in time_source_posix.cpp / time_source_win.cpp.
#include "time_source.h"

void ecat_time_source::sleep_until_us(int64_t deadline_us) {
    const int64_t now = now_us();
    if (deadline_us <= now) return;
    const int64_t whole_ms = (deadline_us - now) / 1000;
    if (whole_ms > 0) sleep_ms(static_cast<uint32_t>(whole_ms));
    // The rest, below a millisecond, spun out: the coarse interface sleeps no shorter.
    while (now_us() < deadline_us) {
    }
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
