// The console on POSIX: isatty for the terminal, sigaction for Ctrl-C (SIGINT) and SIGTERM.
#include "platform_console.h"

#include <signal.h>
#include <unistd.h>

namespace {

// A signal handler reaches no context: the innermost guard's flag is the one it sets.
std::atomic<std::atomic<bool>*> stop_flag{nullptr};

void on_stop_signal(int) {
    if (std::atomic<bool>* flag = stop_flag.load())
        flag->store(true);
}

struct saved_actions {
    struct sigaction interrupt {};
    struct sigaction termination {};
};
saved_actions previous_actions;

}  // namespace

bool platform_stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

platform_stop_guard::platform_stop_guard(std::atomic<bool>& flag, platform_stop_requests requests)
    : previous_flag_(stop_flag.exchange(&flag)), requests_(requests) {
    flag.store(false);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a waiting poll returns at once with EINTR. SA_RESETHAND: the next SIGINT
    // finds the default action again.
    action.sa_flags = requests_ == platform_stop_requests::interrupt_once ? SA_RESETHAND : 0;
    sigaction(SIGINT, &action, &previous_actions.interrupt);
    if (requests_ == platform_stop_requests::interrupt_and_termination)
        sigaction(SIGTERM, &action, &previous_actions.termination);
}

platform_stop_guard::~platform_stop_guard() {
    sigaction(SIGINT, &previous_actions.interrupt, nullptr);
    if (requests_ == platform_stop_requests::interrupt_and_termination)
        sigaction(SIGTERM, &previous_actions.termination, nullptr);
    stop_flag.store(previous_flag_);
}
