// `quorvel doctor`: what stands between this computer and fast, safe EEPROM work on an adapter,
// as a list of checks, each with a verdict and what to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class ecat_time_source;

enum class doctor_verdict : uint8_t { ok, warning, problem };

const char* doctor_verdict_name(doctor_verdict verdict);

struct doctor_round_trip {
    int64_t min_us = 0;
    int64_t median_us = 0;
    int64_t max_us = 0;
};

struct doctor_check {
    std::string name;  // raw_access, link, coalescing, adapter_owner, round_trip, slaves, eeprom
    doctor_verdict verdict = doctor_verdict::ok;
    std::string detail;  // what was found
    std::string advice;  // what to do (empty when nothing)
    int position = 0;    // eeprom: the slave's position
    std::optional<doctor_round_trip> round_trip;
};

struct doctor_report {
    std::vector<doctor_check> checks;
    int exit = 0;  // 0: no check is a problem; 1 otherwise
};

// Round trips measured (broadcast reads of register 0x0000).
inline constexpr int DOCTOR_ROUND_TRIPS = 100;
// A median round trip up to this is no cost worth naming: an EEPROM read command keeps the
// interface busy 440-680 µs, a write 250 µs.
inline constexpr int64_t DOCTOR_ROUND_TRIP_OK_US = 100;
// From here replies come after the transfers' reply time-out (2 ms) and count as lost.
inline constexpr int64_t DOCTOR_ROUND_TRIP_PROBLEM_US = 2000;

struct doctor_request {
    std::string adapter;
    // The in-process simulated segment: no operating-system checks apply.
    bool simulated = false;
    // The time source of the link (the virtual clock in tests); null: real time.
    ecat_time_source* time = nullptr;
    // Where the adapter locks live (tests); empty: the system's places.
    std::vector<std::string> lock_places;
    // The program whose raw-frame access the advice names ("quorvel", "quorvel-workbench").
    std::string program = "quorvel";
};

// Takes the adapter for the checks that send frames (the adapter lock), and reports who holds it
// as the check adapter_owner: while another program holds it, nothing is sent, so the doctor
// never disturbs that program's work, and the platform's checks alone are reported beside it.
doctor_report doctor_run(const doctor_request& request);

// {"exit", "checks": [{"name", "verdict", "advice", "detail", ...}]}; the round trip's check
// adds "round_trip_us": {"min", "median", "max"}, an EEPROM check "position".
nlohmann::json doctor_json(const doctor_report& report);
// One line per check: verdict, name, what was found, and on the next line what to do.
std::string doctor_text(const doctor_report& report);
