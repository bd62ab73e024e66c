// The results of a device command: one record per slave and the command's exit status, rendered
// as text, as JSON or by the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sii_diff.h"

enum class ops_command : uint8_t { slaves, read, verify, program, alias, info };

enum class slave_outcome : uint8_t {
    verified,          // written (or found equal) and read back equal
    verify_failed,     // read back, and words still differ
    equal,             // verify: the EEPROM holds the image
    differ,            // verify, or a slave left alone: the EEPROM differs from the image
    read,              // read or scanned
    refused_checksum,  // the header checksum is wrong (the image's, or the slave's for alias)
    refused_size,      // the image is larger than the EEPROM
    refused_identity,  // vendor ID or product code differ from the slave's valid header
    refused_unsound,   // the image is unsound (its categories, or holes in an Intel HEX file)
    refused_no_esi,    // --esi: no device of the ESI files has the slave's identity
    device_fault,      // the slave stopped answering, stayed busy, or words were not written
    rejected_by_esc,   // verified, but after a reload the slave controller rejects the header
    interrupted,       // SIGINT stopped the work
};

const char* slave_outcome_name(slave_outcome outcome);
int slave_outcome_exit(slave_outcome outcome);

// Words first..last (EEPROM word addresses, both included).
using word_range = sii_word_range;

// The SII header fields `slaves` lists.
struct slave_header {
    uint32_t vendor_id = 0;
    uint32_t product_code = 0;
    uint32_t revision = 0;
    uint32_t serial = 0;
    uint16_t alias = 0;
    uint32_t eeprom_bytes = 0;  // from the SII Size word
    bool checksum_ok = false;
    bool blank = false;  // the header is all 0xFF: nothing was ever written (the fields say nothing)
};

struct slave_report {
    int position = 0;
    slave_outcome outcome = slave_outcome::read;
    std::string message;  // why it was refused or faulted; empty otherwise

    std::optional<slave_header> header;  // slaves

    std::string file;    // read
    uint32_t bytes = 0;  // read

    uint32_t words_written = 0;                // program, alias
    std::vector<word_range> differing_ranges;  // program, alias, verify
    std::optional<std::string> backup;         // program, alias
    double write_ms = 0;                       // program, alias
    double read_ms = 0;                        // program, alias
    std::optional<bool> alias_loaded;          // alias: the alias register took the value
    std::optional<std::string> esi_file;       // program/verify --esi: the image's ESI file
    std::optional<std::string> esi_device;     // and its device

    uint32_t differing_words() const { return sii_differing_words(differing_ranges); }
};

struct ops_report {
    ops_command command = ops_command::slaves;
    int exit = 0;
    std::string error;  // set when the command ended before any slave work
    std::vector<slave_report> slaves;

    // The exit status of the slaves' outcomes combined by severity.
    int combined_exit() const;
    // The outcome of the first slave whose status is the combined one; null when no slave.
    const slave_report* decisive_slave() const;
};

// A report that ends before any slave work.
ops_report ops_report_error(ops_command command, int exit, std::string error);
// Sets `exit` from the slaves' outcomes.
void ops_report_finish(ops_report& report);
