// The process's one port, its slave count and the link context that refers to both.
#include "ecat_context.h"

ecat_port ecat_link_port;
int32_t ecat_slaves_found = 0;
ecat_context ecat_link_context{ecat_link_port, ecat_slaves_found};
