// `quorvel doctor --adapter A [--json]`: what stands between this computer and fast, safe EEPROM
// work on the adapter; exit 0 when no check is a problem, 1 otherwise.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "doctor.h"
#include "sim_backend.h"

void register_doctor_command(CLI::App& app, int& exit_code) {
    auto* command = app.add_subcommand(
        "doctor", "Check raw-frame access, the link, its round trip, interrupt coalescing and "
                  "every slave's EEPROM interface");
    auto adapter = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    command->add_option("--adapter", *adapter, "Adapter to check: a capture device name, or sim / "
                                               "sim:OPTIONS")
        ->required();
    command->add_flag("--json", *json, "Print one JSON document instead of text");
    command->callback([&exit_code, adapter, json] {
        doctor_request request;
        request.adapter = *adapter;
        request.simulated = sim_adapter_name(*adapter);
        const doctor_report report = doctor_run(request);
        if (*json) {
            print_json_document(doctor_json(report));
        } else {
            std::fputs(doctor_text(report).c_str(), stdout);
            std::fflush(stdout);
        }
        exit_code = report.exit;
    });
}
