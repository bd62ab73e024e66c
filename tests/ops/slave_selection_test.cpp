// The `--slave` argument: positions, lists, ranges, all, and what is refused.
#include "slave_selection.h"

#include <gtest/gtest.h>

namespace {

// Positions come out sorted with duplicates removed, for example "3,1,3,2-3" gives 1, 2, 3; 65535
// is accepted as a single position.
TEST(slave_selection, parses_positions_lists_ranges_and_all) {
    const struct {
        const char* text;
        std::vector<int> positions;
    } cases[] = {
        {"1", {1}},
        {"1,3,5-8", {1, 3, 5, 6, 7, 8}},
        {"3,1,3,2-3", {1, 2, 3}},
        {"65535", {65535}},
    };
    for (const auto& c : cases) {
        slave_selection selection;
        std::string error;
        const bool parsed = slave_selection_parse(c.text, selection, error);
        ASSERT_TRUE(parsed) << c.text << ": " << error;
        EXPECT_EQ(selection.positions, c.positions) << c.text;
    }
    slave_selection all;
    std::string error;
    ASSERT_TRUE(slave_selection_parse("all", all, error));
    EXPECT_TRUE(all.all);
}

TEST(slave_selection, refuses_what_is_not_a_position) {
    // Each case is rejected with a non-empty error: zero, 65536 and above, empty list items,
    // surrounding spaces, "All" in another case, and a range whose end is below its start.
    for (const char* text : {"", "0", "-1", "1,", ",1", "1-", "a", "1.5", "65536", "1-70000",
                             "99999999999", "1,,2", " 1", "All", "8-5"}) {
        slave_selection selection;
        std::string error;
        EXPECT_FALSE(slave_selection_parse(text, selection, error)) << '"' << text << '"';
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(slave_selection, resolving_names_the_first_absent_position) {
    slave_selection selection;
    std::string error;
    ASSERT_TRUE(slave_selection_parse("2,5-7", selection, error));
    std::vector<int> positions;
    int absent = 0;
    // With 7 slaves present every selected position exists; with 5 the result is false and the
    // first missing position, 6, is reported.
    EXPECT_TRUE(slave_selection_resolve(selection, 7, positions, absent));
    EXPECT_EQ(positions, (std::vector<int>{2, 5, 6, 7}));
    EXPECT_FALSE(slave_selection_resolve(selection, 5, positions, absent));
    EXPECT_EQ(absent, 6);
    // "all" fails when there are no slaves and otherwise expands to positions 1 through the slave
    // count.
    EXPECT_FALSE(slave_selection_resolve(slave_selection{true, {}}, 0, positions, absent));
    EXPECT_TRUE(slave_selection_resolve(slave_selection{true, {}}, 3, positions, absent));
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3}));
}

}  // namespace
