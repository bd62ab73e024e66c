// The workbench's dialogs over the presenter's state: the preview of a write (with the second
// confirmation that force needs), the alias, the backup to restore, the adapter's checks. They
// show and ask; the window hands the answers to the presenter.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "workbench_presenter.h"

enum class preview_answer { write, write_forced, cancel };

// The preview as text, one paragraph per slave, lines ended by CR LF.
std::wstring preview_text(const workbench_preview& preview);

// Enter writes (the default button) where the preview writes; Esc cancels. "Write anyway..."
// asks a second time, with what it risks, before it answers write_forced.
preview_answer ask_preview(HINSTANCE instance, HWND owner, const workbench_preview& preview);

// The new station alias of slave `position`; none when cancelled.
std::optional<uint16_t> ask_alias(HINSTANCE instance, HWND owner, int position);

// The index of the chosen backup in `backups` (newest first); none when cancelled. `title`: what
// the backup is chosen for ("Restore a backup", "Compare with a backup").
std::optional<size_t> ask_backup(HINSTANCE instance, HWND owner, const std::wstring& title,
                                 const std::vector<backup_entry>& backups);

// The adapter's checks with their verdicts and advice.
void show_doctor(HINSTANCE instance, HWND owner, const doctor_report& report);
