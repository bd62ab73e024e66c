// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes into choices, and a
// check that ends the run (a crash to libFuzzer, a failure to the replay driver) when a property
// of the code under test does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Prints where the property failed and aborts.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

// Reads the input front to back; past its end every read yields zeros, so any input is valid.
class fuzz_bytes {
  public:
    fuzz_bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - at_; }

    uint8_t u8() { return empty() ? 0 : data_[at_++]; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32); }

    // Up to `count` bytes (fewer at the end of the input), without copying.
    const uint8_t* take(size_t count, size_t& taken) {
        taken = count < left() ? count : left();
        const uint8_t* start = data_ + (empty() ? size_ : at_);
        at_ += taken;
        return start;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
