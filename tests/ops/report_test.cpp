// Reports: exit statuses of every outcome, the multi-slave severity order, JSON documents and text.
#include <gtest/gtest.h>

#include "exit_status.h"
#include "report_render.h"

namespace {

// Builds a report with only the position and outcome set; every other field keeps its default, so
// each test fills in just the fields it checks.
slave_report slave(int position, slave_outcome outcome) {
    slave_report s;
    s.position = position;
    s.outcome = outcome;
    return s;
}

TEST(report, every_outcome_has_its_name_and_exit_status) {
    // One row per outcome with its printed name and exit status; the two size and checksum
    // refusals share 5, and the three successful outcomes all give 0.
    const struct {
        slave_outcome outcome;
        const char* name;
        int exit;
    } cases[] = {
        {slave_outcome::verified, "verified", 0},
        {slave_outcome::verify_failed, "verify_failed", 1},
        {slave_outcome::equal, "equal", 0},
        {slave_outcome::differ, "differ", 1},
        {slave_outcome::read, "read", 0},
        {slave_outcome::refused_checksum, "refused_checksum", 5},
        {slave_outcome::refused_size, "refused_size", 5},
        {slave_outcome::refused_identity, "refused_identity", 6},
        {slave_outcome::device_fault, "device_fault", 7},
        {slave_outcome::rejected_by_esc, "rejected_by_esc", 8},
        {slave_outcome::interrupted, "interrupted", 130},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(slave_outcome_name(c.outcome), c.name);
        EXPECT_EQ(slave_outcome_exit(c.outcome), c.exit) << c.name;
    }
}

TEST(report, the_most_severe_slave_decides_in_the_order_130_7_8_6_5_1_0) {
    // Listed from least to most severe, and exits[i] is the status of by_severity[i];
    // rejected_by_esc (8) ranks below device_fault (7), so severity is not the numeric order of
    // the statuses.
    const slave_outcome by_severity[] = {
        slave_outcome::verified,         slave_outcome::differ,
        slave_outcome::refused_size,     slave_outcome::refused_identity,
        slave_outcome::rejected_by_esc,  slave_outcome::device_fault,
        slave_outcome::interrupted,
    };
    const int exits[] = {0, 1, 5, 6, 8, 7, 130};
    // Every pair with low <= high, including a slave paired with its own outcome; the expected
    // status is always that of the higher index.
    for (size_t low = 0; low < std::size(by_severity); ++low) {
        for (size_t high = low; high < std::size(by_severity); ++high) {
            // Both orders of the slaves, with a harmless one between them.
            for (const bool reversed : {false, true}) {
                ops_report report;
                report.command = ops_command::program;
                // The verified slave in the middle gives 0 and so never decides the result,
                // whichever order the other two take.
                report.slaves = {slave(1, reversed ? by_severity[high] : by_severity[low]),
                                 slave(2, slave_outcome::verified),
                                 slave(3, reversed ? by_severity[low] : by_severity[high])};
                // The test reads report.exit and the document's outcome only after this call,
                // which derives both from the slaves.
                ops_report_finish(report);
                EXPECT_EQ(report.exit, exits[high]) << low << " " << high;
                // The document's top-level outcome is the name of the deciding slave's outcome,
                // not a status number.
                EXPECT_EQ(ops_report_json(report)["outcome"],
                          slave_outcome_name(by_severity[high]));
            }
        }
    }
}

TEST(report, a_whole_command_failure_outranks_every_slave_status) {
    // A whole-command failure wins in either argument position, even over interrupted (130), which
    // is numerically larger.
    for (const int failure : {OPS_EXIT_FILE, OPS_EXIT_NO_SLAVE, OPS_EXIT_ADAPTER, OPS_EXIT_USAGE}) {
        EXPECT_EQ(ops_exit_combine(OPS_EXIT_INTERRUPTED, failure), failure);
        EXPECT_EQ(ops_exit_combine(failure, OPS_EXIT_DEVICE_FAULT), failure);
    }
}

TEST(report, an_early_exit_is_a_document_with_exit_and_error_only) {
    const nlohmann::json document =
        ops_report_json(ops_report_error(ops_command::read, OPS_EXIT_NO_SLAVE, "no slaves found"));
    // The early-exit document has no slaves and no outcome key; the expected 3 is the value of
    // OPS_EXIT_NO_SLAVE.
    EXPECT_EQ(document, nlohmann::json::parse(R"({"exit": 3, "error": "no slaves found"})"));
}

TEST(report, program_json_has_every_field_as_numbers_and_word_pairs) {
    ops_report report;
    report.command = ops_command::program;
    slave_report s = slave(2, slave_outcome::verify_failed);
    s.words_written = 12;
    // Ranges are inclusive word pairs: 0x40-0x41 is 2 words and 0x100-0x100 is 1, which gives
    // differing_words_after 3; the JSON writes them as decimal 64, 65 and 256.
    s.differing_ranges = {{0x40, 0x41}, {0x100, 0x100}};
    s.backup = "/backups/b.bin";
    s.write_ms = 3.5;
    s.read_ms = 180.25;
    report.slaves = {s, slave(3, slave_outcome::verified)};
    ops_report_finish(report);

    const nlohmann::json document = ops_report_json(report);
    EXPECT_EQ(document["exit"], 1);
    EXPECT_EQ(document["outcome"], "verify_failed");
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "position": 2, "outcome": "verify_failed", "words_written": 12,
        "differing_words_after": 3, "differing_ranges": [[64, 65], [256, 256]],
        "backup": "/backups/b.bin", "write_ms": 3.5, "read_ms": 180.25})");
    EXPECT_EQ(document["slaves"][0], expected);
    // A slave without a backup still has the key, with null as its value.
    EXPECT_TRUE(document["slaves"][1]["backup"].is_null());
}

TEST(report, each_command_gives_its_own_fields) {
    slave_report s = slave(1, slave_outcome::read);
    // The read, verify and alias cases below must leave these header values out, because each
    // command lists only its own keys.
    s.header = slave_header{0x51, 0x1000, 0x20, 0x1234, 7, 2048, true};
    s.file = "out.bin";
    s.bytes = 2048;
    const struct {
        ops_command command;
        std::vector<std::string> keys;
    } cases[] = {
        {ops_command::slaves,
         {"alias", "blank", "checksum_ok", "eeprom_bytes", "outcome", "position", "product_code",
          "revision", "serial", "vendor_id"}},
        {ops_command::read, {"bytes", "file", "outcome", "position"}},
        {ops_command::verify, {"differing_ranges", "differing_words_after", "outcome", "position"}},
        {ops_command::alias,
         {"backup", "differing_ranges", "differing_words_after", "outcome", "position", "read_ms",
          "words_written", "write_ms"}},
    };
    for (const auto& c : cases) {
        ops_report report;
        report.command = c.command;
        report.slaves = {s};
        ops_report_finish(report);
        const nlohmann::json object = ops_report_json(report)["slaves"][0];
        std::vector<std::string> keys;
        // nlohmann::json keeps object keys sorted, so the expected key lists are in alphabetical
        // order.
        for (const auto& item : object.items())
            keys.push_back(item.key());
        // The command is printed as a number only to name the failing case.
        EXPECT_EQ(keys, c.keys) << static_cast<int>(c.command);
    }
}

TEST(report, text_names_each_slave_its_outcome_and_the_words_still_differing) {
    ops_report report;
    report.command = ops_command::program;
    slave_report s = slave(4, slave_outcome::device_fault);
    s.message = "the slave stopped answering";
    s.words_written = 10;
    // 0x40-0x4F is 16 words plus 1 word at 0x60, which gives the 17; a one-word range prints as a
    // single four-digit address.
    s.differing_ranges = {{0x40, 0x4F}, {0x60, 0x60}};
    report.slaves = {s};
    // The text is rendered without ops_report_finish.
    const std::string text = ops_report_text(report);
    EXPECT_NE(text.find("slave 4: device fault: the slave stopped answering, 10 words written"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("17 words differ: 0x0040-0x004F, 0x0060\n"), std::string::npos) << text;
}

// Sentences, not tokens: a refusal says what and what to do, without counts or times it never
// had; the same refusal of every slave is said once; one word is "1 word".
TEST(report, text_reads_as_sentences) {
    ops_report report;
    report.command = ops_command::program;
    slave_report refused = slave(1, slave_outcome::refused_identity);
    refused.message = "the image is for vendor 0x00000ABC; use --force to write it anyway";
    report.slaves = {refused};
    // A refusal prints only its message, with no count of words written.
    EXPECT_EQ(ops_report_text(report),
              "slave 1: refused: the image is for vendor 0x00000ABC; use --force to write it "
              "anyway\n");
    slave_report second = refused;
    second.position = 2;
    // Two slaves with the same refusal collapse into one "all 2 slaves" line.
    report.slaves = {refused, second};
    EXPECT_EQ(ops_report_text(report),
              "all 2 slaves: refused: the image is for vendor 0x00000ABC; use --force to write "
              "it anyway\n");

    slave_report stopped = slave(3, slave_outcome::interrupted);
    stopped.message = "interrupted";
    stopped.words_written = 1;
    stopped.differing_ranges = {{0x41, 0x41}};
    report.slaves = {stopped};
    const std::string text = ops_report_text(report);
    // The message equals the outcome's name and is not repeated in parentheses after it.
    EXPECT_EQ(text.find("interrupted ("), std::string::npos) << text;
    EXPECT_NE(text.find("slave 3: interrupted, 1 word written"), std::string::npos) << text;
    // One word takes the singular "word" and "differs".
    EXPECT_NE(text.find("  1 word differs: 0x0041\n"), std::string::npos) << text;
}

// Columns of `slaves` line up whatever the widths of positions, aliases and sizes.
TEST(report, slaves_columns_line_up) {
    ops_report report;
    report.command = ops_command::slaves;
    // Positions 9 and 10, aliases 7 and 65000, and sizes 256 and 32768 each differ in digit count,
    // so fixed spacing would misalign the columns.
    for (const int position : {9, 10}) {
        slave_report s = slave(position, slave_outcome::read);
        slave_header h;
        h.alias = position == 9 ? 7 : 65000;
        h.eeprom_bytes = position == 9 ? 256 : 32768;
        s.header = h;
        report.slaves.push_back(s);
    }
    const std::string text = ops_report_text(report);
    const size_t newline = text.find('\n');
    const std::string first = text.substr(0, newline);
    // The length runs from just after the first newline up to the second, which isolates the
    // second row.
    const std::string second = text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1);
    // Each row carries these labels, so equal offsets in both rows mean the columns line up.
    for (const char* column : {"vendor", "alias", "eeprom", "checksum"})
        EXPECT_EQ(first.find(column), second.find(column)) << column << "\n" << text;
}

}  // namespace
