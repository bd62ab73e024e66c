// The production record's pieces: SHA-256 against the standard's test vectors, record ids as
// version 4 UUIDs, and the JSON form's keys and nulls.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "record_id.h"
#include "record_json.h"
#include "sha256.h"

namespace {

// Hashes the string's bytes as they stand, with no terminator, and returns the hex text that
// sha256_hex gives.
std::string digest(const std::string& text) {
    return sha256_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                               text.size()));
}

TEST(record_pieces, sha256_of_the_standard_vectors_and_across_block_boundaries) {
    // Empty input: the padding and the length alone fill one 64-byte block.
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes runs the compression over many 64-byte blocks and carries the length well
    // past 32 bits of bits.
    EXPECT_EQ(digest(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(record_pieces, record_ids_are_distinct_version_4_uuids) {
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const std::string id = record_id_make();
        // 36 characters: 32 hex digits in groups of 8-4-4-4-12, joined by four dashes.
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        // Index 14 opens the third group, whose first digit holds the version.
        EXPECT_EQ(id[14], '4') << id;
        // Index 19 opens the fourth group; its top two bits are 10, so the digit can only be 8, 9,
        // a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        ids.insert(id);
    }
    // The set shrinks on any repeat, so 200 entries means no two ids matched.
    EXPECT_EQ(ids.size(), 200u);
}

TEST(record_pieces, json_has_every_field_with_numbers_and_nulls) {
    production_record r;
    r.id = "x";
    r.serial = 1000;
    r.vendor_id = 0x51;
    r.outcome = "verified";
    nlohmann::json j = production_record_json(r);
    const char* keys[] = {"id",           "time",          "station",    "adapter",
                          "position",     "vendor_id",     "product_code", "revision",
                          "serial_before", "serial",       "image_source", "image_sha256",
                          "esi_device",   "outcome",       "words_written", "write_ms",
                          "read_ms",      "backup",        "version"};
    // Equal size, with every key then found, means no key is missing and none is extra.
    EXPECT_EQ(j.size(), std::size(keys));
    for (const char* key : keys)
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["serial"], 1000);
    EXPECT_EQ(j["vendor_id"], 0x51);
    // Optional fields left unset come out as JSON null, not as absent keys.
    EXPECT_TRUE(j["serial_before"].is_null());
    EXPECT_TRUE(j["esi_device"].is_null());
    EXPECT_TRUE(j["backup"].is_null());
    // Once set, the same keys carry the value: a number for serial_before, a string for backup.
    r.serial_before = 5;
    r.backup = "b.bin";
    j = production_record_json(r);
    EXPECT_EQ(j["serial_before"], 5);
    EXPECT_EQ(j["backup"], "b.bin");
}

}  // namespace
