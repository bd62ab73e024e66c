// Placeholder for the record store backends: until the SQLite (and server) stores are built in,
// every --record value is refused with a sentence, so `quorvel station` ends before any unit.
// TODO: replaced by the stores' own record_store_open when they land.
#include "record_store.h"

std::unique_ptr<record_store> record_store_open(const std::string& spec, std::string& error) {
    error = "no record store is built into this program yet (asked for '" + spec + "')";
    return nullptr;
}
