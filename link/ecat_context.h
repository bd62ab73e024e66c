// The link context: the process's one port and the slave count found by the job.
#pragma once

#include <cstdint>

#include "ecat_port.h"

struct ecat_context {
    ecat_port& link_port;
    int32_t& slaves_found;
};

// The process's single port, slave count and context (static objects).
extern ecat_port ecat_link_port;
extern int32_t ecat_slaves_found;
extern ecat_context ecat_link_context;
