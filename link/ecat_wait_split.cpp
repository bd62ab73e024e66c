// Splitting a short wait between a timer and polls, the timer's precision from its probes, and
// the most precise of several ways to sleep.
#include "ecat_wait_split.h"

#include <algorithm>
#include <vector>

ecat_wait_split ecat_split_wait(int64_t left_us, int64_t precision_us) {
    if (left_us <= 0)
        return {};
    const int64_t precision = std::max<int64_t>(precision_us, 0);
    if (left_us <= precision)
        return {0, left_us};
    return {left_us - precision, precision};
}

int64_t ecat_timer_precision_from(std::span<const int64_t> late_us) {
    if (late_us.empty())
        return 0;
    std::vector<int64_t> sorted(late_us.begin(), late_us.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t pick = sorted.size() >= 2 ? sorted.size() - 2 : 0;
    return std::max<int64_t>(sorted[pick], 0);
}

int ecat_most_precise(std::span<const int64_t> precisions_us) {
    int best = -1;
    for (size_t i = 0; i < precisions_us.size(); ++i) {
        if (precisions_us[i] < 0)
            continue;
        if (best < 0 || precisions_us[i] < precisions_us[static_cast<size_t>(best)])
            best = static_cast<int>(i);
    }
    return best;
}
