// ESI numbers (decimal or #x hex, ranged) and hex byte strings.
#include "esi_number.h"

#include <gtest/gtest.h>

namespace {

// min and max bound the value inclusively at both ends; an empty `expected` means the text must be
// refused.
struct number_case {
    const char* text;
    int64_t min;
    int64_t max;
    std::optional<int64_t> expected;
};

// Quotes the text so that leading and trailing white space shows in failure output.
void PrintTo(const number_case& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class EsiNumber : public testing::TestWithParam<number_case> {};

TEST_P(EsiNumber, ParsesOrRefuses) {
    const number_case& c = GetParam();
    EXPECT_EQ(esi_parse_number(c.text, c.min, c.max), c.expected) << '"' << c.text << '"';
}

// Surrounding white space is trimmed, and #x or #X takes digits of either case. One optional sign
// is allowed, only before a decimal number. A value one past the range (#x100000000 for 32 bits)
// or far past it is refused rather than wrapped. C-style 0x, fractions and inner spaces are not
// numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, EsiNumber,
    testing::Values(number_case{"42", 0, 255, 42}, number_case{"#x1A00", 0, 0xFFFF, 0x1A00},
                    number_case{"#X1a00", 0, 0xFFFF, 0x1A00},
                    number_case{" \n\t#xFFFFFFFF \n", 0, UINT32_MAX, 0xFFFFFFFF},
                    number_case{"-90", INT16_MIN, INT16_MAX, -90}, number_case{"+7", 0, 255, 7},
                    // Out of the field's range, at both ends.
                    number_case{"256", 0, 255, std::nullopt},
                    number_case{"#x100000000", 0, UINT32_MAX, std::nullopt},
                    number_case{"-1", 0, 255, std::nullopt},
                    number_case{"99999999999999999999999", 0, UINT32_MAX, std::nullopt},
                    // Not numbers at all.
                    number_case{"", 0, 255, std::nullopt}, number_case{"#x", 0, 255, std::nullopt},
                    number_case{"0x10", 0, 255, std::nullopt},  // C notation is not ESI's
                    number_case{"#x-1", -10, 10, std::nullopt},
                    number_case{"+-1", -10, 10, std::nullopt},
                    number_case{"12 34", 0, 9999, std::nullopt},
                    number_case{"1.5", 0, 255, std::nullopt},
                    number_case{"#xG1", 0, 255, std::nullopt}));

// Hex bytes are pairs of digits in either case. White space may sit between pairs but not inside
// one. Empty text gives an empty vector rather than a refusal, while an odd digit count or a #x
// prefix is refused.
TEST(EsiHexBytes, ReadsPairsAndRefusesOddOrForeignDigits) {
    EXPECT_EQ(esi_parse_hex_bytes("050C00e8"), (std::vector<uint8_t>{0x05, 0x0C, 0x00, 0xE8}));
    EXPECT_EQ(esi_parse_hex_bytes(" 05 0C\n00 "), (std::vector<uint8_t>{0x05, 0x0C, 0x00}));
    EXPECT_EQ(esi_parse_hex_bytes(""), std::vector<uint8_t>{});
    EXPECT_EQ(esi_parse_hex_bytes("050"), std::nullopt);
    EXPECT_EQ(esi_parse_hex_bytes("0 5"), std::nullopt);  // a pair split by white space
    EXPECT_EQ(esi_parse_hex_bytes("#x05"), std::nullopt);
    EXPECT_EQ(esi_parse_hex_bytes("0G"), std::nullopt);
}

// Only true, false, 1 and 0 are accepted, with white space trimmed; any other case or word is
// refused.
TEST(EsiBoolean, TakesTheFourSchemaSpellingsOnly) {
    EXPECT_EQ(esi_parse_boolean("true"), true);
    EXPECT_EQ(esi_parse_boolean("1"), true);
    EXPECT_EQ(esi_parse_boolean(" false "), false);
    EXPECT_EQ(esi_parse_boolean("0"), false);
    EXPECT_EQ(esi_parse_boolean("yes"), std::nullopt);
    EXPECT_EQ(esi_parse_boolean("TRUE"), std::nullopt);
    EXPECT_EQ(esi_parse_boolean(""), std::nullopt);
}

}  // namespace
