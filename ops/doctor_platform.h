// What the operating system tells about an adapter for `quorvel doctor`: raw-frame access, the
// link's state and speed, and the driver's interrupt coalescing. One implementation per platform.
#pragma once

#include <cstdint>
#include <string>

struct doctor_raw_access {
    bool checked = true;  // false where the platform has no check (then `granted` means nothing)
    bool granted = false;
    std::string how;     // what grants it ("root", "CAP_NET_RAW"), or why not
    std::string advice;  // the platform's way to grant it
};

// known / reported false: the platform does not tell.
struct doctor_link_state {
    bool known = false;  // the system reports the link's state
    bool up = false;
    int speed_mbps = -1;  // -1: not reported
    std::string bring_up;  // the platform's way to bring the interface up (empty: none to name)
};

struct doctor_coalescing {
    bool reported = false;  // the driver answers the coalescing query
    uint32_t rx_usecs = 0;  // receive interrupts held back this long
    uint32_t rx_frames = 0;
    bool adaptive_rx = false;
    std::string off_command;  // the command that turns it off
    // Where the driver does not answer: how a user finds and turns off the setting by hand
    // (empty: nothing to say).
    std::string unreported_advice;
};

// `program`: the program whose rights the advice names (its file is what a capability is granted to).
doctor_raw_access doctor_read_raw_access(const std::string& program = "quorvel");
doctor_link_state doctor_read_link_state(const std::string& adapter);
// Read only: nothing of the adapter's settings is changed.
doctor_coalescing doctor_read_coalescing(const std::string& adapter);
