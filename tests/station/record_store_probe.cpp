// A small program that uses a record store as a station does, for the tests that need several
// processes at once or a process that dies mid-unit.
//   record_store_probe begin STORE COUNT SERIAL_FROM TAG  begins and finishes COUNT units, printing
//                                                          each serial
//   record_store_probe crash STORE SERIAL_FROM ID          begins a unit and dies before finishing
//   record_store_probe check STORE                         opens the store (makes its schema)
//   record_store_probe put STORE                           stores refused units with awkward texts
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "record_store.h"
#include "record_fixture.h"

namespace {

production_record unit(const std::string& id) {
    production_record r = test_support::station_record(id);
    r.station = "probe";
    return r;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "record_store_probe: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return fail("usage: record_store_probe begin|crash|check|put STORE ...");
    const std::string command = argv[1];
    std::string error;
    std::unique_ptr<record_store> store = record_store_open(argv[2], error);
    if (store == nullptr || !store->check(error))
        return fail(error);
    if (command == "check")
        return 0;
    if (command == "begin" && argc == 6) {
        const int count = std::atoi(argv[3]);
        const auto from = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
        for (int i = 0; i < count; ++i) {
            std::vector<production_record> records = {
                unit(std::string(argv[5]) + "-" + std::to_string(i))};
            if (!store->begin_unit(records, {{from, {}}}, error))
                return fail(error);
            records[0].outcome = "verified";
            if (!store->finish_unit(records, error))
                return fail(error);
            std::printf("%u\n", records[0].serial);
        }
        return 0;
    }
    if (command == "crash" && argc == 5) {
        std::vector<production_record> records = {unit(argv[4])};
        const auto from = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        if (!store->begin_unit(records, {{from, {}}}, error))
            return fail(error);
        std::printf("%u\n", records[0].serial);
        std::fflush(stdout);
        std::_Exit(3);  // as a killed station: no finish, no clean-up
    }
    if (command == "put") {
        std::vector<production_record> records = {unit("plain"), unit("awkward")};
        records[0].outcome = "refused_identity";
        records[1].outcome = "refused_checksum";
        records[1].image_source = "C:\\images\\board \"A\", rev 2.bin";
        records[1].station = "line 1,\nbench \"east\"";
        records[1].esi_device = "QDIO-44, \"compact\"";
        records[1].serial_before = 4294967295u;
        records[1].backup = "/backups/with,comma.bin";
        records[1].write_ms = 1234.5;
        return store->record_refused(records, error) ? 0 : fail(error);
    }
    return fail("unknown command " + command);
}
