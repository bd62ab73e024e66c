// Resource, command and control ids of quorvel-workbench.exe, shared by its resource script and
// its code.
#pragma once

// The icon, the menu, the accelerators and the dialog templates.
#define IDR_WORKBENCH_ICON 128
#define IDR_WORKBENCH_MENU 200
#define IDR_WORKBENCH_ACCELERATORS 201
#define IDD_PREVIEW 300
#define IDD_ALIAS 301
#define IDD_RESTORE 302
#define IDD_DOCTOR 303

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Menu commands; each has an accelerator where the window's keyboard needs one.
#define ID_FILE_INSPECT 40001
#define ID_FILE_LOAD_ESI 40002
#define ID_FILE_LOAD_ESI_FOLDER 40003
#define ID_FILE_BACKUPS 40004
#define ID_FILE_SAVE_LOG 40005
#define ID_FILE_QUIT 40006
#define ID_FILE_COMPARE 40007
#define ID_FILE_BACKUP_FOLDER 40008
#define ID_SLAVES_SCAN 40101
#define ID_SLAVES_SELECT_ALL 40102
#define ID_SLAVES_READ 40103
#define ID_SLAVES_VERIFY 40104
#define ID_SLAVES_PROGRAM 40105
#define ID_SLAVES_PROGRAM_ALL_WORDS 40106
#define ID_SLAVES_PROGRAM_ESI 40107
#define ID_SLAVES_ALIAS 40108
#define ID_SLAVES_RESTORE 40109
#define ID_SLAVES_INSPECT 40110
#define ID_SLAVES_DOCTOR 40111
#define ID_SLAVES_CANCEL 40112
#define ID_SLAVES_COMPARE 40113
#define ID_SLAVES_COMPARE_BACKUP 40114

// The main window's controls.
#define IDC_ADAPTER_LABEL 1100
#define IDC_ADAPTERS 1101
#define IDC_OVERALL 1102
#define IDC_CANCEL_OPERATION 1103
#define IDC_SLAVES 1104
#define IDC_LOG 1105
#define IDC_STATUS 1106

// The dialogs' controls (OK is IDOK, Cancel IDCANCEL).
#define IDC_PREVIEW_TEXT 1200
#define IDC_PREVIEW_FORCE 1201
#define IDC_ALIAS_PROMPT 1210
#define IDC_ALIAS_VALUE 1211
#define IDC_RESTORE_LIST 1220
#define IDC_DOCTOR_LIST 1230
