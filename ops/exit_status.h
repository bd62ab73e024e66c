// Exit statuses of the device and image commands, and how several slaves' statuses combine.
#pragma once

inline constexpr int OPS_EXIT_DONE = 0;           // verified / equal / read
inline constexpr int OPS_EXIT_DIFFERS = 1;        // verification failed or the EEPROM differs
inline constexpr int OPS_EXIT_FILE = 2;           // a file cannot be read, parsed or written
inline constexpr int OPS_EXIT_NO_SLAVE = 3;       // no slaves, or a named slave is absent
inline constexpr int OPS_EXIT_ADAPTER = 4;        // the adapter cannot be opened
inline constexpr int OPS_EXIT_UNSOUND = 5;        // image unsound or larger than the EEPROM
inline constexpr int OPS_EXIT_IDENTITY = 6;       // the image's identity differs from the slave's
inline constexpr int OPS_EXIT_DEVICE_FAULT = 7;   // a slave stopped answering, busy, write errors
inline constexpr int OPS_EXIT_REJECTED_BY_ESC = 8;  // verified, rejected by the ESC on reload
inline constexpr int OPS_EXIT_USAGE = 64;         // bad arguments
inline constexpr int OPS_EXIT_INTERRUPTED = 130;  // SIGINT

// The more severe of two statuses, in the order 130, 7, 8, 6, 5, 1, 0. Statuses that end a command
// before any slave work (2, 3, 4, 64) outrank all of these, since no slave result stands beside
// them.
int ops_exit_combine(int a, int b);
