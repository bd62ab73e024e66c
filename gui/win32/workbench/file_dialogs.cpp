// The common file dialogs (GetOpenFileNameW, GetSaveFileNameW) and the common item dialog for
// folders.
#include "file_dialogs.h"

#include <commdlg.h>
#include <shobjidl.h>

#include "wide_text.h"

namespace {

// Long paths: the dialogs write the chosen names into this buffer.
constexpr DWORD PATH_CHARS_MAX = 32768;

// "text\0pattern\0...\0\0" as OPENFILENAMEW wants it.
std::wstring filter_text(const file_dialog_request& request) {
    // For example, the pair ("SII images (*.bin)", "*.bin") gives "SII images (*.bin)\0*.bin\0\0".
    // With no pairs only the final NUL remains, and the constructor then passes null instead.
    std::wstring text;
    for (const auto& [name, pattern] : request.filters) {
        text += name;
        text.push_back(L'\0');
        text += pattern;
        text.push_back(L'\0');
    }
    text.push_back(L'\0');
    return text;
}

// OPENFILENAMEW points into filters, folder and buffer, so an instance must stay in place, unmoved
// and alive, until the dialog call returns.
struct file_dialog {
    std::wstring filters;
    std::wstring folder;
    std::wstring buffer;
    OPENFILENAMEW dialog = {};

    // The member order matters: filters, folder and buffer are built before the constructor body
    // takes pointers into them.
    file_dialog(const file_dialog_request& request, DWORD flags)
        : filters(filter_text(request)),
          folder(wide_of(request.folder)),
          buffer(PATH_CHARS_MAX, L'\0') {
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = request.owner;
        dialog.lpstrFilter = request.filters.empty() ? nullptr : filters.c_str();
        // Index 1 selects the first pair of the filter list.
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = PATH_CHARS_MAX;
        dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        dialog.lpstrTitle = request.title.c_str();
        // OFN_NOCHANGEDIR keeps the process's current directory from following the folder the user
        // browsed to.
        dialog.Flags = flags | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    }
};

}  // namespace

std::string ask_open_file(const file_dialog_request& request) {
    file_dialog d(request, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    if (!GetOpenFileNameW(&d.dialog))
        return {};
    return utf8_of(d.buffer.c_str());
}

std::vector<std::string> ask_open_files(const file_dialog_request& request) {
    file_dialog d(request, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT);
    if (!GetOpenFileNameW(&d.dialog))
        return {};
    // One file: its full path. Several: the folder, then each name, each ended by a NUL.
    std::vector<std::wstring> parts;
    // Each step moves past a string and its NUL, and the empty string after the last one ends the
    // loop. For example, "C:\dir\0a.bin\0b.bin\0\0" gives the parts C:\dir, a.bin and b.bin.
    for (const wchar_t* p = d.buffer.c_str(); *p != L'\0'; p += parts.back().size() + 1)
        parts.emplace_back(p);
    std::vector<std::string> paths;
    if (parts.size() == 1) {
        paths.push_back(utf8_of(parts[0]));
    } else {
        // A backslash is added only if the folder lacks one, so a drive root such as "C:\" does
        // not get a second one.
        std::wstring folder = parts[0];
        if (!folder.empty() && folder.back() != L'\\')
            folder.push_back(L'\\');
        for (size_t i = 1; i < parts.size(); ++i)
            paths.push_back(utf8_of(folder + parts[i]));
    }
    return paths;
}

std::string ask_save_file(const file_dialog_request& request) {
    file_dialog d(request, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST);
    if (!GetSaveFileNameW(&d.dialog))
        return {};
    return utf8_of(d.buffer.c_str());
}

std::string ask_folder(const file_dialog_request& request) {
    // If the dialog object cannot be created, for example because COM is not initialised on the
    // thread, the result is empty, the same as a cancel.
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog))))
        return {};
    std::string chosen;
    DWORD options = 0;
    dialog->GetOptions(&options);
    // The existing options are kept and folder picking added. FOS_FORCEFILESYSTEM limits the
    // choice to items that have a file system path, which SIGDN_FILESYSPATH then reads.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(request.title.c_str());
    // A start folder that cannot be parsed is silently skipped, and the dialog opens where the
    // system chooses.
    if (!request.folder.empty()) {
        IShellItem* start = nullptr;
        if (SUCCEEDED(SHCreateItemFromParsingName(wide_of(request.folder).c_str(), nullptr,
                                                  IID_PPV_ARGS(&start)))) {
            dialog->SetFolder(start);
            start->Release();
        }
    }
    IShellItem* item = nullptr;
    // Show fails when the user cancels, so chosen stays empty.
    if (SUCCEEDED(dialog->Show(request.owner)) && SUCCEEDED(dialog->GetResult(&item))) {
        wchar_t* path = nullptr;
        // The shell allocates the path string, so it is freed with CoTaskMemFree once it has been
        // copied to UTF-8.
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            chosen = utf8_of(path);
            CoTaskMemFree(path);
        }
        item->Release();
    }
    dialog->Release();
    return chosen;
}
