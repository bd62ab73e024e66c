; Installer step: the programs reach real adapters through Npcap, which this installer does not
; bring. Where it is missing, say so and where to get it; the installation goes on, since the
; simulated segment works without it.
IfFileExists "$SYSDIR\Npcap\wpcap.dll" quorvel_npcap_found 0
  DetailPrint "Npcap is not installed: get it from https://npcap.com/ (install it with the WinPcap API-compatible mode) to use real adapters."
  MessageBox MB_OK|MB_ICONINFORMATION "Npcap is not installed.$\r$\n$\r$\nQuorvel Programmer needs Npcap to reach real network adapters: get it from https://npcap.com/ and install it with the $\"WinPcap API-compatible mode$\".$\r$\n$\r$\nThe simulated segment works without it." /SD IDOK
quorvel_npcap_found:
