// Tests of the word differences of two images.
#include "sii_diff.h"

#include <gtest/gtest.h>

namespace {

// a and b are raw byte vectors. ranges are inclusive word-index ranges, the same shape
// sii_word_differences returns.
struct diff_case {
    const char* name;
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    std::vector<sii_word_range> ranges;
};

TEST(SiiDiff, RangesOfDifferingWords) {
    const std::vector<uint8_t> base{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Copies base and overwrites the listed byte offsets, so each case states only its changes.
    auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
        auto bytes = base;
        for (const auto& [at, value] : changes)
            bytes[at] = value;
        return bytes;
    };
    // Words are byte pairs, so byte 3 is the high byte of word 1. Bytes 2 and 5 fall in adjacent
    // words 1 and 2 and join into one range, while bytes 0 and 4 leave word 1 equal between them
    // and split. Bytes present in only one image count as differing words, and a lone trailing
    // byte counts as a word of its own.
    const diff_case cases[] = {
        {"equal", base, base, {}},
        {"both empty", {}, {}, {}},
        {"high byte of a word", base, with({{3, 0xFF}}), {{1, 1}}},
        {"adjacent words join", base, with({{2, 0xFF}, {5, 0xFF}}), {{1, 2}}},
        {"gap splits", base, with({{0, 0xFF}, {4, 0xFF}}), {{0, 0}, {2, 2}}},
        {"first and last", base, with({{1, 0xFF}, {9, 0xFF}}), {{0, 0}, {4, 4}}},
        {"longer second", base, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {{5, 6}}},
        {"longer first", {0, 1, 2, 3, 4, 5}, {0, 1}, {{1, 2}}},
        {"odd trailing byte only in one", {0, 1, 2}, {0, 1}, {{1, 1}}},
        {"against empty", {0, 1, 2, 3}, {}, {{0, 1}}},
    };
    for (const auto& c : cases) {
        // Each case is checked both ways round, so the result must not depend on which image comes
        // first.
        EXPECT_EQ(sii_word_differences(c.a, c.b), c.ranges) << c.name;
        EXPECT_EQ(sii_word_differences(c.b, c.a), c.ranges) << c.name << " (swapped)";
    }
}

TEST(SiiDiff, CountsWordsOfAllRanges) {
    EXPECT_EQ(sii_differing_words({}), 0u);
    // Ranges are inclusive, so the count is 1 + 5 + 2 = 8.
    EXPECT_EQ(sii_differing_words({{0, 0}, {5, 9}, {100, 101}}), 8u);
}

}  // namespace
