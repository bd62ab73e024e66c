// The few functions and structures of Npcap's wpcap.dll that the Windows capture backend uses,
// declared here exactly as the library's binary interface has them, so no SDK is needed to build.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct sockaddr;  // only pointed to

namespace npcap {

struct pcap;  // opaque: only ever a pointer
using pcap_t = pcap;

// A Windows timeval: two 32-bit longs (not the 64-bit time of other platforms).
struct timeval32 {
    long tv_sec;
    long tv_usec;
};
static_assert(sizeof(long) == 4, "Windows long is 32 bits");

struct pcap_pkthdr {
    timeval32 ts;
    uint32_t caplen;  // bytes present
    uint32_t len;     // length on the wire
};
static_assert(sizeof(pcap_pkthdr) == 16);

struct pcap_addr {
    pcap_addr* next;
    ::sockaddr* addr;
    ::sockaddr* netmask;
    ::sockaddr* broadaddr;
    ::sockaddr* dstaddr;
};

struct pcap_if {
    pcap_if* next;
    char* name;
    char* description;
    pcap_addr* addresses;
    uint32_t flags;
};

constexpr uint32_t PCAP_IF_LOOPBACK = 0x00000001;
constexpr uint32_t PCAP_IF_WIRELESS = 0x00000008;

constexpr int PCAP_OPENFLAG_PROMISCUOUS = 0x00000001;
constexpr int PCAP_OPENFLAG_NOCAPTURE_LOCAL = 0x00000008;
constexpr int PCAP_OPENFLAG_MAX_RESPONSIVENESS = 0x00000010;
// 0x19: every frame on the wire, not our own sent ones, each delivered at once.
constexpr int OPEN_FLAGS =
    PCAP_OPENFLAG_PROMISCUOUS | PCAP_OPENFLAG_NOCAPTURE_LOCAL | PCAP_OPENFLAG_MAX_RESPONSIVENESS;
constexpr int READ_TIMEOUT_NONE = -1;  // a read returns at once
constexpr int PCAP_ERRBUF_SIZE = 256;
constexpr const char* PCAP_SRC_IF_STRING = "rpcap://";

// The entry points, resolved from wpcap.dll at run time (all cdecl, the only x64 convention).
struct api {
    int (*findalldevs_ex)(const char* source, void* auth, pcap_if** devices, char* errbuf);
    void (*freealldevs)(pcap_if* devices);
    pcap_t* (*open)(const char* source, int snaplen, int flags, int read_timeout, void* auth,
                    char* errbuf);
    void (*close)(pcap_t* handle);
    int (*sendpacket)(pcap_t* handle, const unsigned char* data, int size);
    int (*next_ex)(pcap_t* handle, pcap_pkthdr** header, const unsigned char** data);
    char* (*geterr)(pcap_t* handle);
    int (*setnonblock)(pcap_t* handle, int nonblock, char* errbuf);
    HANDLE (*getevent)(pcap_t* handle);
    const char* (*lib_version)();  // optional: nullptr where the library lacks it
};

// Npcap's functions, loaded once from System32\Npcap (or, for WinPcap-compatible installs and
// Wine, System32); nullptr with `error` ("Npcap is not installed: ...") when they cannot be.
const api* load(std::string& error);

}  // namespace npcap
