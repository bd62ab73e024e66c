// Stand-in for the Inspect window until its own lands: the inspection's decoded text in a
// message box.
#include "inspect_window.h"

#include <string>

#include "wide_text.h"
#include "workbench_presenter.h"

bool inspect_window_show(HWND owner, workbench_presenter& presenter) {
    const workbench_inspection* inspection = presenter.inspection();
    if (inspection == nullptr)
        return false;
    std::string text = inspection->text;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
    MessageBoxW(owner, wide_of(text).c_str(), wide_of("Inspect " + inspection->source).c_str(),
                MB_OK | MB_ICONINFORMATION);
    return true;
}
