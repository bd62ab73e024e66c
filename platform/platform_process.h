// The process's own use of the processor, behind the platform seam.
#pragma once

#include <cstdint>
#include <string>

// User plus system processor time of the whole process so far, in microseconds.
int64_t platform_process_cpu_us();
// Processor time of the calling thread so far, in microseconds.
int64_t platform_thread_cpu_us();
// The machine's host name (the station's default name); empty when the system gives none.
std::string platform_host_name();
