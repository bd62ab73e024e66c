// `quorvel doctor` where the platform's own checks are not built yet: nothing is reported, and
// the checks say so instead of guessing.
#include "doctor_platform.h"

doctor_raw_access doctor_read_raw_access(const std::string&) {
    doctor_raw_access access;
    access.checked = false;
    access.how = "not checked on this system";
    return access;
}

doctor_link_state doctor_read_link_state(const std::string&) {
    return {};
}

doctor_coalescing doctor_read_coalescing(const std::string&) {
    return {};
}
