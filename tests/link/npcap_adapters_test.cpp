// The IP helper's adapters matched to Npcap's device names, and the link speed taken from them.
#include "npcap_adapters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Only the GUID and the two speeds are filled in; the rest keeps its defaults.
npcap_adapter_info adapter(const std::string& guid, uint64_t receive_bps, uint64_t transmit_bps) {
    npcap_adapter_info info;
    info.guid = guid;
    info.receive_bps = receive_bps;
    info.transmit_bps = transmit_bps;
    return info;
}

// The GUID after the device-name prefix is compared without regard to case, so the first two names
// find the same adapter. A GUID one digit short finds nothing, so a partial match does not count.
// A name without a GUID, or an empty one, gives null.
TEST(NpcapAdapters, ADeviceNameFindsItsAdapterByGuidWhateverItsCase) {
    const std::vector<npcap_adapter_info> adapters{
        adapter("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", 0, 0),
        adapter("{0b7c3c1e-5d2a-4f6e-8a4b-1c2d3e4f5a6b}", 0, 0)};
    struct {
        const char* device;
        int expected;  // index in adapters; -1: none
    } cases[] = {
        {"\\Device\\NPF_{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", 0},
        {"\\Device\\NPF_{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", 0},
        {"\\Device\\NPF_{0B7C3C1E-5D2A-4F6E-8A4B-1C2D3E4F5A6B}", 1},
        {"\\Device\\NPF_{00000000-0000-0000-0000-000000000000}", -1},
        {"\\Device\\NPF_{3F2504E0-4F89-11D3-9A0C-0305E82C330}", -1},  // one digit short
        {"\\Device\\NPF_Loopback", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const npcap_adapter_info* found = npcap_adapter_of_device(adapters, c.device);
        // Compares pointers, so the result must point into the vector passed in, not at a copy.
        EXPECT_EQ(found, c.expected < 0 ? nullptr : &adapters[static_cast<size_t>(c.expected)]);
    }
}

// The result is the smaller reported direction in whole Mbit/s, ignoring a direction reported as
// zero. If nothing reaches 1 Mbit/s, the result is −1. For example, 999999 / 1000000 is 0, so −1.
TEST(NpcapAdapters, TheLinkSpeedIsTheSlowerReportedDirection) {
    constexpr uint64_t MBIT = 1000000;
    struct {
        uint64_t receive_bps;
        uint64_t transmit_bps;
        int mbps;
    } cases[] = {
        {100 * MBIT, 100 * MBIT, 100},
        {1000 * MBIT, 100 * MBIT, 100},
        {10 * MBIT, 1000 * MBIT, 10},
        {0, 1000 * MBIT, 1000},  // one direction not reported
        {0, 0, -1},
        {999999, 0, -1},  // under 1 Mbit/s: nothing to tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.receive_bps) + " / " + std::to_string(c.transmit_bps));
        EXPECT_EQ(npcap_link_speed_mbps(adapter("{x}", c.receive_bps, c.transmit_bps)), c.mbps);
    }
}

}  // namespace
