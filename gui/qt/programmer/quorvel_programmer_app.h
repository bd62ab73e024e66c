// The application object: starts the tool and runs its one main window modally.
#pragma once

#include <QApplication>

class CQuorvel_ProgrammerApp : public QApplication {
    Q_OBJECT
  public:
    CQuorvel_ProgrammerApp(int& argc, char** argv);

    // Runs the main window modally. Returns false: the application ends with the window, without
    // a message loop of its own.
    bool InitInstance();
};
