// `quorvel simulate IFACE [OPTIONS]`: serves a simulated segment on a network interface through
// libpcap until SIGINT or SIGTERM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "adapter_lock.h"
#include "capture_device.h"
#include "commands.h"
#include "ecat_frame.h"
#include "platform_console.h"
#include "sim_options.h"
#include "sim_reply_queue.h"
#include "sim_setup.h"
#include "time_source.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_OPEN_FAILED = 4;        // as `write` when the adapter cannot be opened
// Bounds the wait for a stop request when the device's wait is not ended by it.
constexpr int64_t IDLE_WAIT_TIMEOUT_US = 200000;
// Devices that cannot wait for a packet are polled this often while idle.
constexpr int64_t IDLE_SLEEP_US = 100;
// Replies held for the segment's latency (latency=US) are sent within microseconds of their time.
constexpr unsigned long SERVE_TIMER_SLACK_NS = 1000;

// Set by Ctrl-C or the request to end the process (SIGTERM; the console being closed).
std::atomic<bool> stop_requested{false};

// Waits until a packet may be waiting, a stop is requested, the idle bound passes, or
// `wake_in_us` (until the next held reply is due; -1: none held) has passed.
void wait_idle(capture_device& device, int64_t wake_in_us) {
    const int64_t bound_us = wake_in_us < 0 ? IDLE_WAIT_TIMEOUT_US
                                            : std::min(IDLE_WAIT_TIMEOUT_US, wake_in_us);
    if (!device.wait_for_packet(bound_us))
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(IDLE_SLEEP_US, bound_us)));
}

// Sends the held replies that are due (a failed send is a lost frame, as on a wire).
void send_due(capture_device& device, sim_reply_queue& held, int64_t now_us) {
    int length = 0;
    while (const uint8_t* reply = held.pop_due(now_us, length))
        device.send(reply, length);
}

// One line per slave, so that a test at the other end of the wire can count what was done.
void report_counters(const sim_segment& segment) {
    for (int n = 1; n <= segment.slave_count(); ++n) {
        const sim_eeprom_counters& c = segment.slave(n).eeprom_counters();
        std::fprintf(stderr,
                     "slave %d: %llu EEPROM read commands, %llu EEPROM write commands, %llu missing "
                     "acknowledges\n",
                     n, static_cast<unsigned long long>(c.read_commands),
                     static_cast<unsigned long long>(c.write_commands),
                     static_cast<unsigned long long>(c.missing_acknowledges));
    }
}

int serve(const std::string& interface_name, const std::string& option_text) {
    sim_options options;
    std::string error;
    if (!sim_parse_options(option_text, options, error)) {
        std::fprintf(stderr, "quorvel simulate: %s\n", error.c_str());
        if (error.find("(known:") == std::string::npos) {
            std::fprintf(stderr, "quorvel simulate: known options: %s\n", SIM_KNOWN_OPTIONS);
        }
        return QUORVEL_EXIT_USAGE;
    }
    // The EEPROM files and save targets the options name are checked here, before the
    // interface is served: a bad one is refused as any other option is.
    std::shared_ptr<sim_segment> segment = sim_segment_make(options, error);
    if (!segment) {
        std::fprintf(stderr, "quorvel simulate: %s\n", error.c_str());
        return QUORVEL_EXIT_USAGE;
    }
    // The interface served is an adapter of the machine like any other: one program at a time.
    // Held until this function returns, after the device is closed.
    adapter_lock_result taken = adapter_lock_take(interface_name, "quorvel simulate");
    if (taken.state == adapter_lock_state::in_use) {
        std::fprintf(stderr, "quorvel simulate: %s\n",
                     adapter_in_use_sentence(interface_name, taken.owner).c_str());
        return EXIT_OPEN_FAILED;
    }
    print_adapter_lock_note("simulate", interface_name, taken.reason);
    std::unique_ptr<capture_device> device = capture_open_pcap(interface_name, error);
    if (!device) {
        std::fprintf(stderr, "quorvel simulate: cannot open %s: %s\n", interface_name.c_str(),
                     error.c_str());
        return EXIT_OPEN_FAILED;
    }
    const platform_stop_guard stop(stop_requested, platform_stop_requests::interrupt_and_termination);
    std::printf("ready\n");
    std::fflush(stdout);

    ecat_time_source& clock = ecat_clock_source();
    ecat_set_timer_slack_ns(SERVE_TIMER_SLACK_NS);
    sim_reply_queue held;
    uint8_t frame[ECAT_FRAME_BUFFER_SIZE];
    int status = 0;
    while (!stop_requested.load()) {
        send_due(*device, held, clock.now_us());
        capture_packet packet;
        const capture_receive_result result = device->receive(packet);
        if (result == capture_receive_result::error) {
            std::fprintf(stderr, "quorvel simulate: receiving on %s failed\n",
                         interface_name.c_str());
            status = EXIT_FAILED;
            break;
        }
        if (result == capture_receive_result::nothing) {
            const int64_t due = held.next_due_us();
            wait_idle(*device, due < 0 ? -1 : std::max<int64_t>(0, due - clock.now_us()));
            continue;
        }
        // Only whole frames that fit an Ethernet frame: a cut capture is no frame to answer.
        if (packet.data == nullptr || packet.captured_length != packet.wire_length ||
            packet.captured_length > sizeof frame) {
            continue;
        }
        const int length = static_cast<int>(packet.captured_length);
        std::memcpy(frame, packet.data, packet.captured_length);
        const int64_t now_us = clock.now_us();
        if (segment->process(frame, length, now_us) == sim_outcome::reply) {
            // The real wire brings its own latency: only the configured one (latency=) is held.
            // The queue keeps the replies in order.
            const int64_t due =
                segment->reply_due_us(length, now_us) - segment->reply_latency_us(length);
            held.push(frame, length, due);
            send_due(*device, held, clock.now_us());
        }
    }
    device.reset();
    if (!options.save.empty() && !sim_save_eeprom(segment->slave(1), options.save, error)) {
        std::fprintf(stderr, "quorvel simulate: %s\n", error.c_str());
        status = EXIT_FAILED;
    }
    if (!options.saveall.empty() && !sim_save_all(*segment, options.saveall, error)) {
        std::fprintf(stderr, "quorvel simulate: %s\n", error.c_str());
        status = EXIT_FAILED;
    }
    report_counters(*segment);
    return status;
}

}  // namespace

void register_simulate_command(CLI::App& app, int& exit_code) {
    auto* command = app.add_subcommand(
        "simulate",
        "Serve a simulated EtherCAT segment on a network interface until SIGINT/SIGTERM");
    auto interface_name = std::make_shared<std::string>();
    auto option_text = std::make_shared<std::string>();
    command
        ->add_option("IFACE", *interface_name,
                     "Network interface to serve (e.g. one end of a veth pair)")
        ->required();
    command->add_option(
        "OPTIONS", *option_text,
        std::string("Comma-separated key=value list: ") + SIM_KNOWN_OPTIONS);
    command->callback([&exit_code, interface_name, option_text] {
        exit_code = serve(*interface_name, *option_text);
    });
}
