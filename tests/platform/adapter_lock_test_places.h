// Lock places of a test's own, so that tests never meet each other's or a real program's locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// POSIX: a temporary folder, removed with its files; Windows: a mutex name prefix of this run.
class test_lock_places {
  public:
    test_lock_places();
    ~test_lock_places();
    test_lock_places(const test_lock_places&) = delete;
    test_lock_places& operator=(const test_lock_places&) = delete;
    const std::vector<std::string>& get() const { return places_; }

  private:
    std::vector<std::string> places_;
};

int64_t test_process_id();
