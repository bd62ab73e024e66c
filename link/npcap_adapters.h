// What Windows' IP helper (GetAdaptersAddresses) says of the adapters behind Npcap's device names
// "\Device\NPF_{GUID}": interface type, operational state, link speed and the name users see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct npcap_adapter_info {
    std::string guid;           // "{...}", the IP helper's AdapterName
    std::string friendly_name;  // the name Network Connections and PowerShell show (UTF-8)
    unsigned long if_type = 0;  // IF_TYPE_* (6: Ethernet)
    bool up = false;            // operational state IfOperStatusUp
    // The link's speeds in bits per second; 0 where not reported.
    uint64_t receive_bps = 0;
    uint64_t transmit_bps = 0;
};

// The machine's adapters; empty when the IP helper cannot list them.
std::vector<npcap_adapter_info> npcap_adapters();

// The adapter of device `name` ("\Device\NPF_{GUID}", the GUID's case ignored); nullptr when no
// adapter has that GUID or the name holds none.
const npcap_adapter_info* npcap_adapter_of_device(const std::vector<npcap_adapter_info>& adapters,
                                                  const std::string& name);

// The link's speed in Mbit/s: the slower direction's (EtherCAT needs 100 Mbit/s both ways);
// -1 where neither is reported.
int npcap_link_speed_mbps(const npcap_adapter_info& adapter);
