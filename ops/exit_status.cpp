// The severity order of exit statuses when several slaves report.
#include "exit_status.h"

namespace {

int severity(int status) {
    switch (status) {
        case OPS_EXIT_DONE:
            return 0;
        case OPS_EXIT_DIFFERS:
            return 1;
        case OPS_EXIT_UNSOUND:
            return 2;
        case OPS_EXIT_IDENTITY:
            return 3;
        case OPS_EXIT_REJECTED_BY_ESC:
            return 4;
        case OPS_EXIT_DEVICE_FAULT:
            return 5;
        case OPS_EXIT_INTERRUPTED:
            return 6;
        default:
            return 7;  // a whole-command failure
    }
}

}  // namespace

int ops_exit_combine(int a, int b) {
    return severity(b) > severity(a) ? b : a;
}
