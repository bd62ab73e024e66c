; Uninstaller step: the workbench's settings (HKCU\Software\Quorvel\Workbench: the adapter, the
; folders and the ESI catalogue it remembers) are removed when the user answers Yes, or when
; /REMOVESETTINGS is on the command line. A silent uninstallation (/S), which an upgrade runs
; too, keeps them unless /REMOVESETTINGS is given.
ClearErrors
${un.GetParameters} $R0
${un.GetOptions} $R0 "/REMOVESETTINGS" $R1
IfErrors 0 quorvel_remove_settings
MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove the settings of Quorvel Workbench too (the adapter, folders and ESI catalogue it remembers for you)?$\r$\nChoose No to keep them for a later installation." /SD IDNO IDYES quorvel_remove_settings
Goto quorvel_settings_done
quorvel_remove_settings:
  DeleteRegKey HKCU "Software\Quorvel\Workbench"
  DeleteRegKey /ifempty HKCU "Software\Quorvel"
quorvel_settings_done:
