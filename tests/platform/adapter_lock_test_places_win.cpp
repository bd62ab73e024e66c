// Lock places of a test on Windows: a mutex name prefix of its own.
#include "adapter_lock_test_places.h"

#include <windows.h>

test_lock_places::test_lock_places() {
    static int made = 0;
    places_.push_back("Local\\quorvel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(GetTickCount()) + "-" + std::to_string(++made) + "-");
}

test_lock_places::~test_lock_places() = default;

int64_t test_process_id() {
    return GetCurrentProcessId();
}
