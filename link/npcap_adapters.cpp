// The IP helper's adapter list (GetAdaptersAddresses), matched to Npcap's device names by the
// adapter's GUID.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "npcap_adapters.h"

namespace {

constexpr uint64_t BITS_PER_MBIT = 1000000;

// The IP helper reports an unknown speed as 0 or as all ones.
uint64_t reported_speed(ULONG64 bps) {
    // All ones becomes 0, so callers see a single value for an unreported speed.
    return bps == ~ULONG64{0} ? 0 : bps;
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0')
        return {};
    // With a length of -1 the text's terminator is converted too, so size counts it.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // A size of 1 is only the terminator; 0 means the conversion failed.
    if (size <= 1)
        return {};
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size) - 1);  // the terminating NUL
    return result;
}

}  // namespace

std::vector<npcap_adapter_info> npcap_adapters() {
    std::vector<npcap_adapter_info> adapters;
    // On ERROR_BUFFER_OVERFLOW the call writes the size it needs into `size`, so the next attempt
    // resizes the buffer to that size.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    constexpr int attempts_max = 4;  // the list may grow between the size query and the read
    for (int attempt = 0; attempt < attempts_max; ++attempt) {
        buffer.resize(size);
        const ULONG result = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (result == ERROR_BUFFER_OVERFLOW)
            continue;
        // Any other failure, such as no adapters at all, yields an empty list.
        if (result != NO_ERROR)
            return adapters;
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
             a = a->Next) {
            // An entry without a GUID cannot be matched to a device name.
            if (a->AdapterName == nullptr)
                continue;
            npcap_adapter_info info;
            info.guid = a->AdapterName;
            info.friendly_name = utf8(a->FriendlyName);
            info.if_type = a->IfType;
            info.up = a->OperStatus == IfOperStatusUp;
            info.receive_bps = reported_speed(a->ReceiveLinkSpeed);
            info.transmit_bps = reported_speed(a->TransmitLinkSpeed);
            adapters.push_back(std::move(info));
        }
        return adapters;
    }
    // Four overflows in a row also yield an empty list.
    return adapters;
}

const npcap_adapter_info* npcap_adapter_of_device(const std::vector<npcap_adapter_info>& adapters,
                                                  const std::string& name) {
    const size_t brace = name.find('{');
    if (brace == std::string::npos)
        return nullptr;
    // From the brace to the end; for example "\Device\NPF_{AB12}" gives "{AB12}".
    const std::string guid = name.substr(brace);
    for (const npcap_adapter_info& adapter : adapters) {
        if (_stricmp(adapter.guid.c_str(), guid.c_str()) == 0)
            return &adapter;
    }
    return nullptr;
}

int npcap_link_speed_mbps(const npcap_adapter_info& adapter) {
    uint64_t bps = 0;
    // Keeps the smaller nonzero direction; for example receive 1000000000 and transmit 100000000
    // give 100 Mbit/s.
    for (const uint64_t direction : {adapter.receive_bps, adapter.transmit_bps}) {
        if (direction > 0 && (bps == 0 || direction < bps))
            bps = direction;
    }
    // Below 1 Mbit/s, which includes 0 when neither direction is reported, gives -1, and so does a
    // speed too large for an int.
    if (bps < BITS_PER_MBIT || bps / BITS_PER_MBIT > INT32_MAX)
        return -1;
    return static_cast<int>(bps / BITS_PER_MBIT);
}
