// Resource and control ids of the Windows window, shared by the resource script and the code.
#pragma once

// Templates and the icon.
#define IDD_QUORVEL_PROGRAMMER_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_DLG_CARD 129

// Controls without an id of their own.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Main window (template 102). The Exit button is the cancel command, IDCANCEL (2).
#define IDC_WRITE_EEPROM 1000
#define IDC_EDIT_FILE 1001
#define IDC_BROWSE_FILE 1002
#define IDC_EDIT_LOG 1003
// The progress bar the window adds below the log box; it is not part of the template.
#define IDC_PROGRESS_JOB 1004

// Selection dialog (template 129). OK is IDOK (1).
#define IDC_LIST_ADAPTERS 1050
