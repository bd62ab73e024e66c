// The application object's start-up.
#include "quorvel_programmer_app.h"

#include "app_icon.h"
#include "quorvel_programmer_dlg.h"

CQuorvel_ProgrammerApp::CQuorvel_ProgrammerApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("quorvel-programmer"));
    setApplicationDisplayName(QStringLiteral("Quorvel Programmer"));
    setDesktopFileName(QStringLiteral("quorvel-programmer"));
    setWindowIcon(application_icon());
    // The tool keeps no settings, so no organisation or settings location is set.
}

bool CQuorvel_ProgrammerApp::InitInstance() {
    CQuorvel_ProgrammerDlg dialog;
    dialog.exec();
    return false;
}
