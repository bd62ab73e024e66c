// Why an image file could not be read or parsed: a class for callers and tests, and a message for
// people naming what and where.
#pragma once

#include <cstdint>
#include <string>

enum class sii_load_error {
    none,
    cannot_open,   // missing, a directory, no permission
    read_failed,   // an I/O error while reading
    empty,         // no bytes (or, in Intel HEX, no data records)
    odd_length,    // not a whole number of 16-bit words
    too_large,     // over 32 KiB of image (or an Intel HEX text too long to be one)
    hex_syntax,    // a line that is not a well-formed record
    hex_checksum,  // a record whose checksum byte is wrong
    hex_record,    // a record type that is not read, or a record whose length its type forbids
    hex_address,   // data past 32 KiB, or data given twice for the same address
    hex_no_end,    // no end-of-file record, or records after it
};

struct sii_load_status {
    sii_load_error error = sii_load_error::none;
    uint32_t line = 0;    // Intel HEX: the 1-based line at fault; 0 where no line is meant
    std::string message;  // for people: what is wrong and where (empty when none)

    bool ok() const { return error == sii_load_error::none; }
};
