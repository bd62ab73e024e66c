// Loading Npcap's wpcap.dll at run time from its own folder, never from the current directory.
#include <windows.h>

#include "npcap_api.h"

namespace npcap {
namespace {

constexpr const char* NPCAP_DOWNLOAD = "https://npcap.com";

struct loaded {
    api functions{};
    std::string error;  // empty when loaded
};

template <typename F>
bool resolve(HMODULE library, const char* name, F& function, std::string& missing) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function == nullptr) {
        if (!missing.empty())
            missing += ", ";
        missing += name;
    }
    return function != nullptr;
}

// Wine's ntdll exports wine_get_version; Windows' does not.
bool running_on_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

loaded load_once() {
    loaded result;
    // Npcap installs wpcap.dll and its Packet.dll into System32\Npcap; that folder and System32
    // are the only places searched (the current directory is not: no planted DLL is loaded).
    char system_folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(system_folder, MAX_PATH);
    std::string npcap_folder;
    if (length > 0 && length < MAX_PATH)
        npcap_folder = std::string(system_folder, length) + "\\Npcap";
    std::wstring npcap_folder_w(npcap_folder.begin(), npcap_folder.end());
    if (!npcap_folder.empty())
        AddDllDirectory(npcap_folder_w.c_str());  // fails harmlessly where the folder is missing
    HMODULE library = LoadLibraryExA(
        "wpcap.dll", nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        result.error = std::string("Npcap is not installed: wpcap.dll was not found in ") +
                       (npcap_folder.empty() ? "System32\\Npcap" : npcap_folder) +
                       "; install Npcap from " + NPCAP_DOWNLOAD;
        return result;
    }
    api& f = result.functions;
    std::string missing;
    resolve(library, "pcap_findalldevs_ex", f.findalldevs_ex, missing);
    resolve(library, "pcap_freealldevs", f.freealldevs, missing);
    resolve(library, "pcap_open", f.open, missing);
    resolve(library, "pcap_close", f.close, missing);
    resolve(library, "pcap_sendpacket", f.sendpacket, missing);
    resolve(library, "pcap_next_ex", f.next_ex, missing);
    resolve(library, "pcap_geterr", f.geterr, missing);
    resolve(library, "pcap_setnonblock", f.setnonblock, missing);
    // pcap_getevent is optional: without it a wait polls. Wine's wpcap.dll (which stands in for
    // Npcap's in the tests) exports it as a stub that ends the process when called, so it is
    // not taken there.
    std::string optional;
    if (!running_on_wine())
        resolve(library, "pcap_getevent", f.getevent, optional);
    resolve(library, "pcap_lib_version", f.lib_version, optional);  // for `quorvel doctor`
    if (!missing.empty()) {
        result.error = "Npcap is not installed: the wpcap.dll found lacks " + missing +
                       "; install Npcap from " + NPCAP_DOWNLOAD;
    }
    return result;
}

}  // namespace

const api* load(std::string& error) {
    // Loaded once for the process: the library stays mapped until the process ends.
    static const loaded library = load_once();
    if (!library.error.empty()) {
        error = library.error;
        return nullptr;
    }
    return &library.functions;
}

}  // namespace npcap
