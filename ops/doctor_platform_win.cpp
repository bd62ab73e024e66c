// Windows facts for `quorvel doctor`: raw-frame access is Npcap being installed and loadable; the
// link's state and speed come from the IP helper; interrupt moderation has no query that every
// driver answers, so it is not reported and the doctor says where to turn it off by hand.
#include <string>
#include <vector>

#include "capture_device.h"
#include "doctor_platform.h"
#include "npcap_adapters.h"

namespace {

// A PowerShell single-quoted string: nothing in it is expanded; a quote is doubled.
std::string powershell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// The adapter as PowerShell's -Name takes it (its friendly name), or a placeholder where the IP
// helper does not know the device.
std::string powershell_name(const npcap_adapter_info* adapter) {
    if (adapter == nullptr || adapter->friendly_name.empty())
        return "'<the adapter's name>'";
    return powershell_quoted(adapter->friendly_name);
}

}  // namespace

doctor_raw_access doctor_read_raw_access(const std::string&) {
    doctor_raw_access access;
    std::string error;
    access.granted = capture_library_available(error);
    if (!access.granted) {
        access.how = error;  // "Npcap is not installed: ..."
        access.advice = "install Npcap from https://npcap.com";
        return access;
    }
    // Whether Npcap admits this user (its "restrict to administrators" install option) shows only
    // when the adapter is opened: the adapter check reports that.
    access.how = "Npcap";
    const std::string version = capture_library_version();
    if (!version.empty())
        access.how += " (" + version + ")";
    return access;
}

doctor_link_state doctor_read_link_state(const std::string& adapter) {
    doctor_link_state state;
    const std::vector<npcap_adapter_info> adapters = npcap_adapters();
    const npcap_adapter_info* info = npcap_adapter_of_device(adapters, adapter);
    if (info == nullptr)
        return state;
    state.known = true;
    state.up = info->up;
    state.speed_mbps = npcap_link_speed_mbps(*info);
    state.bring_up =
        "enable the adapter in Network Connections (ncpa.cpl), or in PowerShell as administrator: "
        "Enable-NetAdapter -Name " + powershell_name(info);
    return state;
}

doctor_coalescing doctor_read_coalescing(const std::string& adapter) {
    doctor_coalescing result;  // not reported: no read-only query that every driver answers
    const std::vector<npcap_adapter_info> adapters = npcap_adapters();
    result.off_command = "Set-NetAdapterAdvancedProperty -Name " +
                         powershell_name(npcap_adapter_of_device(adapters, adapter)) +
                         " -DisplayName 'Interrupt Moderation' -DisplayValue 'Disabled'";
    result.unreported_advice =
        "Windows does not report the adapter's interrupt moderation, which holds back receive "
        "interrupts that every EEPROM poll waits for; turn it off in Device Manager: the "
        "adapter, Properties, Advanced, \"Interrupt Moderation\" = Disabled, or in PowerShell as "
        "administrator: " + result.off_command;
    return result;
}
