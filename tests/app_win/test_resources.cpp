// The window's compiled resources against what the window is specified to be: dialog templates
// 102 and 129 (styles, font, size, and each control's id, class, text, place, size and styles in
// tab order), icon 128 in six sizes, the asInvoker manifest with common controls 6, the version.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorvel_version.h"
#include "resource_ids.h"

namespace {

// One control as read_dialog decodes it and as the tests write their expectations. The id is read
// as a signed 32-bit value, so an id of 0xFFFFFFFF compares equal to -1.
struct control_template {
    int id;
    // class_name produces this form, so ordinals and named classes of any case compare equal to
    // the upper-case names in the expectations.
    std::string window_class;  // upper case
    std::string text;
    int x, y, cx, cy;
    DWORD style;
};

// The header fields read_dialog fills. point_size, weight and font stay 0 or empty unless the
// style has DS_SETFONT or DS_SHELLFONT.
struct dialog_template {
    DWORD style = 0;
    DWORD ex_style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string title;
    int point_size = 0;
    int weight = 0;
    std::string font;
    std::vector<control_template> controls;
};

// Reads the little-endian words of a DLGTEMPLATEEX resource.
class template_reader {
  public:
    // Reads forward from the start in 16-bit units and keeps no copy, so data must stay valid
    // while reading.
    template_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    // A read past the end sets ok_ false and returns 0. The offset does not move, so every later
    // read also fails, and callers check ok() once at the end. memcpy avoids an unaligned read.
    uint16_t word() {
        uint16_t value = 0;
        if (offset_ + 2 > size_) {
            ok_ = false;
            return 0;
        }
        std::memcpy(&value, data_ + offset_, 2);
        offset_ += 2;
        return value;
    }
    // Low word first, then high word: the bytes 34 12 78 56 give 0x56781234.
    uint32_t dword() {
        const uint32_t low = word();
        return low | (static_cast<uint32_t>(word()) << 16);
    }
    // A UTF-16 string of ASCII characters, up to its NUL.
    std::string text() {
        std::string result;
        for (uint16_t c = word(); ok_ && c != 0; c = word()) {
            result += static_cast<char>(c);
        }
        return result;
    }
    // A string, or 0xFFFF and an ordinal ("#N"), or nothing (a single 0).
    std::string text_or_ordinal() {
        const uint16_t first = word();
        if (first == 0xFFFF) {
            return "#" + std::to_string(word());
        }
        if (first == 0) {
            return {};
        }
        std::string result(1, static_cast<char>(first));
        return result + text();
    }
    // Rounds the offset up to a multiple of 4: 13 becomes 16 and 16 stays 16. Each control item of
    // a DLGTEMPLATEEX starts on such a boundary.
    void align_dword() { offset_ = (offset_ + 3) & ~static_cast<size_t>(3); }
    // Unchecked here: a skip past the end makes the next word() fail.
    void skip(size_t bytes) { offset_ += bytes; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    bool ok_ = true;
};

// Maps the predefined class ordinals 0x80 to 0x83 of dialog templates to their names. Any other
// class, given by name, is upper-cased, so "msctls_progress32" becomes "MSCTLS_PROGRESS32".
std::string class_name(const std::string& raw) {
    if (raw == "#128") return "BUTTON";
    if (raw == "#129") return "EDIT";
    if (raw == "#130") return "STATIC";
    if (raw == "#131") return "LISTBOX";
    std::string upper = raw;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Finds, loads and locks a resource of the running executable. It returns false when the resource
// is absent or locking yields null.
bool resource_bytes(LPCSTR type, int id, const uint8_t*& data, size_t& size) {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return false;
    const HGLOBAL loaded = LoadResource(module, found);
    data = static_cast<const uint8_t*>(LockResource(loaded));
    size = SizeofResource(module, found);
    return data != nullptr;
}

// Decodes the header fields in their template order, then cDlgItems control items. It returns
// false for a missing resource, a template that is not the extended version 1, or data that ran
// short.
bool read_dialog(int id, dialog_template& dialog) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!resource_bytes(MAKEINTRESOURCEA(5) /* RT_DIALOG */, id, data, size)) return false;
    template_reader in(data, size);
    // The extended form begins with dlgVer 1 and then signature 0xFFFF. The || short-circuits, so
    // a wrong first word stops before the second read.
    if (in.word() != 1 || in.word() != 0xFFFF) return false;  // DLGTEMPLATEEX, version 1
    in.dword();                                              // help id
    dialog.ex_style = in.dword();
    dialog.style = in.dword();
    // The control count bounds the item loop below.
    const int count = in.word();
    // Coordinates are signed 16-bit dialog units, so 0xFFFF reads as -1 rather than 65535.
    dialog.x = static_cast<int16_t>(in.word());
    dialog.y = static_cast<int16_t>(in.word());
    dialog.cx = static_cast<int16_t>(in.word());
    dialog.cy = static_cast<int16_t>(in.word());
    in.text_or_ordinal();  // menu
    in.text_or_ordinal();  // class
    dialog.title = in.text();
    // The font block exists only with these styles. Reading it in any other case would shift every
    // field after it.
    if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
        dialog.point_size = in.word();
        dialog.weight = in.word();
        // The italic flag and the character set are one byte each.
        in.skip(2);  // italic, character set
        dialog.font = in.text();
    }
    // The loop stops early after a failed read, and the final ok() reports the failure.
    for (int i = 0; i < count && in.ok(); ++i) {
        in.align_dword();
        control_template control{};
        in.dword();  // help id
        in.dword();  // extended style
        control.style = in.dword();
        control.x = static_cast<int16_t>(in.word());
        control.y = static_cast<int16_t>(in.word());
        control.cx = static_cast<int16_t>(in.word());
        control.cy = static_cast<int16_t>(in.word());
        // Read as a signed 32-bit value: 0xFFFFFFFF becomes -1.
        control.id = static_cast<int32_t>(in.dword());
        control.window_class = class_name(in.text_or_ordinal());
        control.text = in.text_or_ordinal();
        // This word is the byte count of the creation data that follows. A count of 0 skips
        // nothing.
        in.skip(in.word());  // creation data
        dialog.controls.push_back(control);
    }
    return in.ok();
}

// Compares controls in template order, which is their tab order. ASSERT_EQ on the count returns
// before the loop on a mismatch, so the indexing cannot overrun. A style mismatch is printed in
// hex.
void expect_controls(const dialog_template& dialog, const std::vector<control_template>& wanted) {
    ASSERT_EQ(dialog.controls.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        const control_template& got = dialog.controls[i];
        const control_template& want = wanted[i];
        SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(want.id) + ")");
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.window_class, want.window_class);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.style, want.style) << std::hex << got.style << " instead of " << want.style;
    }
}

// The base style every expected control carries.
constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// Template 102 is the main window. Its controls are listed in template order, so a reordered
// template fails even with identical controls.
TEST(WindowResources, MainWindowTemplate102) {
    dialog_template dialog;
    ASSERT_TRUE(read_dialog(IDD_QUORVEL_PROGRAMMER_DIALOG, dialog));
    EXPECT_EQ(dialog.title, "Quorvel Programmer");
    // Pop-up, visible, caption, modal frame; no system menu, so no close box.
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME |
                                               DS_SETFONT));
    EXPECT_EQ(dialog.ex_style, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 227);
    EXPECT_EQ(dialog.cy, 303);
    EXPECT_EQ(dialog.font, "MS Shell Dlg");
    EXPECT_EQ(dialog.point_size, 8);
    expect_controls(
        dialog,
        {
            {IDCANCEL, "BUTTON", "Exit", 131, 255, 89, 41, CHILD | WS_TABSTOP | BS_PUSHBUTTON},
            {IDC_WRITE_EEPROM, "BUTTON", "Write EEprom", 7, 256, 87, 40,
             CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON},
            {IDC_EDIT_FILE, "EDIT", "", 7, 18, 159, 17,
             CHILD | WS_TABSTOP | WS_BORDER | ES_LEFT | ES_AUTOHSCROLL | ES_READONLY},
            {IDC_BROWSE_FILE, "BUTTON", "...", 171, 18, 47, 17, CHILD | WS_TABSTOP | BS_PUSHBUTTON},
            // No scroll bars and no automatic vertical scrolling: long lines do not wrap.
            {IDC_EDIT_LOG, "EDIT", "", 7, 44, 213, 199,
             CHILD | WS_TABSTOP | WS_BORDER | ES_LEFT | ES_MULTILINE | ES_AUTOHSCROLL |
                 ES_READONLY},
            {-1, "STATIC", "Bin File:", 7, 7, 65, 10, CHILD | WS_GROUP | SS_LEFT},
        });
}

// Template 129 is the adapter dialog. Unlike template 102 it has WS_SYSMENU and so a close box,
// and it is not WS_VISIBLE.
TEST(WindowResources, AdapterDialogTemplate129) {
    dialog_template dialog;
    ASSERT_TRUE(read_dialog(IDD_DLG_CARD, dialog));
    EXPECT_EQ(dialog.title, "Select Network Interface");
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                               DS_SETFONT));
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 253);
    EXPECT_EQ(dialog.cy, 184);
    EXPECT_EQ(dialog.font, "MS Shell Dlg");
    EXPECT_EQ(dialog.point_size, 8);
    EXPECT_EQ(dialog.weight, FW_NORMAL);
    expect_controls(
        dialog,
        {
            {IDOK, "BUTTON", "OK", 102, 163, 50, 14, CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON},
            // Single selection, not sorted, notifying, no integral height.
            {IDC_LIST_ADAPTERS, "LISTBOX", "", 7, 7, 239, 147,
             CHILD | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT},
        });
}

// Reads the group icon directory of IDR_MAINFRAME straight from its bytes. Every entry must be
// square and 32 bits deep, and the sizes must come in ascending order.
TEST(WindowResources, IconHasSixSizes) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(resource_bytes(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, IDR_MAINFRAME, data, size));
    // GRPICONDIR: reserved, type 1, count; then 14-byte entries starting with width and height.
    ASSERT_GE(size, 6u);
    uint16_t count = 0;
    // The count follows the reserved word and the type word, at byte offset 4.
    std::memcpy(&count, data + 4, 2);
    ASSERT_EQ(count, 6);
    // Checks that every entry lies inside the resource before the loop indexes into it.
    ASSERT_GE(size, 6u + 14u * count);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        // Entry i starts at byte 6 + 14 * i, with the width first and the height second. A byte of
        // 0 stands for 256, so the largest icon reads as 256, not 0.
        const int width = data[6 + 14 * i] == 0 ? 256 : data[6 + 14 * i];
        const int height = data[6 + 14 * i + 1] == 0 ? 256 : data[6 + 14 * i + 1];
        EXPECT_EQ(width, height);
        uint16_t bits = 0;
        // wBitCount sits at byte 6 of the entry, after width, height, colour count, a reserved
        // byte and the two-byte plane count.
        std::memcpy(&bits, data + 6 + 14 * i + 6, 2);
        EXPECT_EQ(bits, 32);
        sizes.push_back(width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

// Reads manifest resource 1 as text. The version is searched only from where the common-controls
// name was found, so a version string elsewhere in the manifest does not count.
TEST(WindowResources, ManifestRunsAsInvokerWithCommonControls6) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(resource_bytes(MAKEINTRESOURCEA(24) /* RT_MANIFEST */, 1, data, size));
    const std::string manifest(reinterpret_cast<const char*>(data), size);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    const size_t controls = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
    ASSERT_NE(controls, std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\"", controls), std::string::npos);
}

// Both string versions under language 0409 and code page 04B0 must equal QUORVEL_VERSION. The
// first three parts of the fixed file version, joined with dots, must equal it too.
TEST(WindowResources, VersionIsTheRelease) {
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    for (const char* key : {"\\StringFileInfo\\040904B0\\FileVersion",
                            "\\StringFileInfo\\040904B0\\ProductVersion"}) {
        char* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), key, reinterpret_cast<void**>(&value), &length))
            << key;
        EXPECT_STREQ(value, QUORVEL_VERSION) << key;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // A dwFileVersionMS of 0x00010002 and a dwFileVersionLS of 0x00030000 give "1.2.3". The fourth
    // part, LOWORD of dwFileVersionLS, is not compared.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, QUORVEL_VERSION);
}

}  // namespace
