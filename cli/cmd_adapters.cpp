// `quorvel adapters [--all]`: the machine's Ethernet interfaces (or every capture device), one
// line each, in enumeration order.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture_device.h"
#include "commands.h"

namespace {
constexpr int EXIT_ENUMERATION_FAILED = 1;
constexpr int EXIT_NO_CAPTURE_LIBRARY = 4;  // as every device command without it
}

void register_adapters_command(CLI::App& app, int& exit_code) {
    CLI::App* command = app.add_subcommand(
        "adapters", "List the network adapters: position, device name, description");
    // Owned by the command: CLI11 keeps a pointer to it.
    auto all = std::make_shared<bool>(false);
    command->add_flag("--all", *all, "List every capture device, not only the Ethernet interfaces");
    command->callback([&exit_code, all] {
        std::vector<capture_adapter> adapters;
        std::string error;
        if (!capture_library_available(error)) {
            std::fprintf(stderr, "quorvel adapters: %s\n", error.c_str());
            exit_code = EXIT_NO_CAPTURE_LIBRARY;
            return;
        }
        if (capture_enumerate(adapters, error) != 0) {
            std::fprintf(stderr, "Error in pcap_findalldevs_ex: %s\n", error.c_str());
            exit_code = EXIT_ENUMERATION_FAILED;
            return;
        }
        // The window's list: the interfaces that can carry EtherCAT frames.
        if (!*all)
            adapters = capture_ethercat_adapters(adapters);
        for (size_t position = 0; position < adapters.size(); ++position) {
            const capture_adapter& a = adapters[position];
            std::printf("%zu\t%s\t%s\n", position, a.name.c_str(),
                        a.description.empty() ? "No description available" : a.description.c_str());
        }
        std::fflush(stdout);
        exit_code = 0;
    });
}
