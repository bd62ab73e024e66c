; Installer step, before the PATH section: /PATH=all or /PATH=user on the command line puts bin\
; on the PATH of all users or of the installing user, also in a silent installation, where the
; options page is not shown. The choice is recorded where the uninstaller looks for it, so that
; it takes the folder off the PATH again.
ClearErrors
${GetParameters} $R0
${GetOptions} $R0 "/PATH=" $R1
IfErrors quorvel_path_done
StrCmp $R1 "all" 0 quorvel_path_user
  StrCpy $DO_NOT_ADD_TO_PATH "0"
  StrCpy $ADD_TO_PATH_ALL_USERS "1"
  StrCpy $ADD_TO_PATH_CURRENT_USER "0"
  Goto quorvel_path_record
quorvel_path_user:
StrCmp $R1 "user" 0 quorvel_path_done
  StrCpy $DO_NOT_ADD_TO_PATH "0"
  StrCpy $ADD_TO_PATH_ALL_USERS "0"
  StrCpy $ADD_TO_PATH_CURRENT_USER "1"
quorvel_path_record:
  Push "DoNotAddToPath"
  Push "$DO_NOT_ADD_TO_PATH"
  Call ConditionalAddToRegistry
  Push "AddToPathAllUsers"
  Push "$ADD_TO_PATH_ALL_USERS"
  Call ConditionalAddToRegistry
  Push "AddToPathCurrentUser"
  Push "$ADD_TO_PATH_CURRENT_USER"
  Call ConditionalAddToRegistry
quorvel_path_done:
