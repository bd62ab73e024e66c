// Whether an adapter's link is down now, as the operating system reports it: the same facts that
// `doctor` reads (the interface's flags and carrier; the adapter's operational status).
#pragma once

#include <string>

// true only where the system reports the link down; false where it is up or nothing tells (no
// such interface, the in-process simulated segment).
bool adapter_link_down(const std::string& adapter);
