// The console behind the platform seam: terminal detection and the stop request (Ctrl-C).
#pragma once

#include <atomic>

// Whether standard error is a terminal that understands the ANSI cursor sequences that the
// progress display draws with (a Windows console is switched to them here where it can be).
bool platform_stderr_is_terminal();

// Which requests a stop guard turns into its flag.
enum class platform_stop_requests {
    // Ctrl-C sets the flag once; a second Ctrl-C ends the process as usual.
    interrupt_once,
    // Every Ctrl-C, and the request to end the process (SIGTERM; the console being closed).
    interrupt_and_termination,
};

// While it lives, the requests set `flag` instead of ending the process; the caller stops at its
// next safe point. Guards do not nest: the innermost one's flag is set.
class platform_stop_guard {
public:
    platform_stop_guard(std::atomic<bool>& flag, platform_stop_requests requests);
    ~platform_stop_guard();
    platform_stop_guard(const platform_stop_guard&) = delete;
    platform_stop_guard& operator=(const platform_stop_guard&) = delete;

private:
    std::atomic<bool>* previous_flag_;
    platform_stop_requests requests_;
};
