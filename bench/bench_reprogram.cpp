// The reprogram scenario: the device commands' program operation writing an image that differs
// from the EEPROM in 1 % of its words, against a full write of the same image (the speed-up).
#include "bench_scenarios.h"

// The program operation of the device commands plugs in here: run `program --full` and then
// `program` of the same image on a segment with twr=3000 whose EEPROM differs in 1 % of the
// words, set `floor_ms` to the bound (about 9.6 for 2 KiB: both read the whole image before
// writing and after), `measured_ms` to the differential run, `ratio` to full / differential.
bool bench_reprogram_1pct_twr3000(const bench_settings& settings, bench_result& result) {
    (void)settings;
    (void)result;
    return false;
}
