// Shared pieces of the GUI tests: scripted adapter lists, a main window with its job and file
// dialog replaced, and a way to act on a modal dialog once it is up.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter_list.h"
#include "capture_device.h"
#include "dlg_card.h"
#include "quorvel_programmer_dlg.h"

// The adapter lists that successive enumerations return (the last one repeats), or a failure.
struct scripted_adapters {
    std::vector<std::vector<capture_adapter>> lists;
    bool fail = false;
    std::string error = "permission denied";
    int calls = 0;
};

inline scripted_adapters*& active_scripted_adapters() {
    static scripted_adapters* active = nullptr;
    return active;
}

inline int enumerate_scripted_adapters(std::vector<capture_adapter>& adapters, std::string& error) {
    scripted_adapters& script = *active_scripted_adapters();
    const size_t call = static_cast<size_t>(script.calls++);
    if (script.fail) {
        error = script.error;
        return -1;
    }
    if (!script.lists.empty()) {
        adapters = script.lists[call < script.lists.size() ? call : script.lists.size() - 1];
    }
    return 0;
}

// Installs a script as the adapter source for its lifetime; no simulated segment is offered.
class scripted_adapters_scope {
  public:
    explicit scripted_adapters_scope(scripted_adapters& script) {
        active_scripted_adapters() = &script;
        m_previous = set_adapter_source(&enumerate_scripted_adapters);
        set_simulated_adapter("");
    }
    ~scripted_adapters_scope() {
        set_adapter_source(m_previous);
        set_simulated_adapter("");
        active_scripted_adapters() = nullptr;
    }
    scripted_adapters_scope(const scripted_adapters_scope&) = delete;
    scripted_adapters_scope& operator=(const scripted_adapters_scope&) = delete;

  private:
    adapter_source m_previous = nullptr;
};

// A capture device that is an Ethernet interface (the kind the adapter list keeps).
inline capture_adapter ethernet(const std::string& name, const std::string& description = "") {
    capture_adapter adapter{name, description};
    adapter.link_type = CAPTURE_LINK_TYPE_ETHERNET;
    return adapter;
}

inline std::vector<capture_adapter> three_adapters() {
    return {ethernet("eth0"), ethernet("enp3s0", "Intel I210"), ethernet("wlan0")};
}

// The main window with the job and the open-file dialog replaced by recorders.
class recording_main_window : public CQuorvel_ProgrammerDlg {
  public:
    struct job_call {
        std::string adapter_name;
        std::string file_path;
    };
    std::vector<job_call> jobs;
    std::function<void(log_control&)> during_job;  // runs inside the job, buttons disabled
    bool real_job = false;
    bool real_file_dialog = false;
    QString file_to_choose;  // what the replaced file dialog returns; empty means cancelled
    int file_dialogs = 0;

  protected:
    QString choose_file() override {
        ++file_dialogs;
        return real_file_dialog ? CQuorvel_ProgrammerDlg::choose_file() : file_to_choose;
    }
    void programming_job(const char* adapter_name, const char* file_path,
                         log_control& log) override {
        jobs.push_back({adapter_name, file_path});
        if (during_job) {
            during_job(log);
        }
        if (real_job) {
            CQuorvel_ProgrammerDlg::programming_job(adapter_name, file_path, log);
        }
    }
};

// Polls that belong to a finished test are dropped: each poll carries the generation it was
// started in, and cancel_modal_polls (called in each test's cleanup) starts a new one.
inline int& modal_poll_generation() {
    static int generation = 0;
    return generation;
}
inline void cancel_modal_polls() {
    ++modal_poll_generation();
}

template <class T>
void poll_for_modal(std::shared_ptr<std::function<void(T*)>> action, std::shared_ptr<bool> seen,
                    int generation, int attempts_left) {
    if (generation != modal_poll_generation()) {
        return;
    }
    T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->isVisible()) {
        *seen = true;
        (*action)(dialog);
        // An action that failed to end its dialog would leave the test waiting forever: end it.
        QPointer<QDialog> left = dialog;
        QTimer::singleShot(0, [left] {
            if (left != nullptr && left->isVisible()) {
                qWarning("a modal dialog was left open by the test's action; rejecting it");
                left->reject();
            }
        });
        return;
    }
    if (attempts_left > 0) {
        QTimer::singleShot(5,
                           [=] { poll_for_modal<T>(action, seen, generation, attempts_left - 1); });
    }
}

// Runs `action` on the next modal dialog of type T once it is shown (a bounded number of polls).
// The result tells afterwards whether the dialog came up at all.
template <class T>
std::shared_ptr<bool> when_modal(std::function<void(T*)> action, int attempts_max = 400) {
    auto seen = std::make_shared<bool>(false);
    auto shared_action = std::make_shared<std::function<void(T*)>>(std::move(action));
    const int generation = modal_poll_generation();
    QTimer::singleShot(0,
                       [=] { poll_for_modal<T>(shared_action, seen, generation, attempts_max); });
    return seen;
}

// A double-click on a line of a list, as the window system delivers it: press and release, then
// the second press (as a double-click) and its release.
inline QPoint line_centre(QListWidget* list, int row) {
    return list->visualItemRect(list->item(row)).center();
}

inline void double_click_line(QListWidget* list, int row) {
    const QPoint centre = line_centre(list, row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
}

// Plays a comma-separated list of steps on the selection dialog: "select N" (click line N),
// "ctrl-select N" (Ctrl+click line N), "double-click N", "ok", "close" (its close box), or a key
// for the focused control: "tab", "down", "up", "esc", "enter".
inline void play_selection_steps(CDlgCard* dialog, const QString& steps) {
    QListWidget* list = dialog->m_listAdapters;
    for (const QString& step : steps.split(", ")) {
        const QStringList words = step.split(' ');
        if (words[0] == "select" || words[0] == "ctrl-select") {
            QTest::mouseClick(list->viewport(), Qt::LeftButton,
                              words[0] == "select" ? Qt::NoModifier : Qt::ControlModifier,
                              line_centre(list, words[1].toInt()));
        } else if (words[0] == "double-click") {
            double_click_line(list, words[1].toInt());
        } else if (words[0] == "ok") {
            QTest::mouseClick(dialog->m_buttonOk, Qt::LeftButton);
        } else if (words[0] == "close") {
            dialog->close();
        } else {
            const Qt::Key key = words[0] == "tab"    ? Qt::Key_Tab
                                : words[0] == "down" ? Qt::Key_Down
                                : words[0] == "up"   ? Qt::Key_Up
                                : words[0] == "esc"  ? Qt::Key_Escape
                                                     : Qt::Key_Return;
            QTest::keyClick(dialog->focusWidget(), key);
        }
    }
}

// Runs `on_event` whenever `watched` receives an event of `type` (the event goes on as usual).
class event_spy : public QObject {
  public:
    event_spy(QObject* watched, QEvent::Type type, std::function<void()> on_event)
        : m_watched(watched), m_type(type), m_onEvent(std::move(on_event)) {
        m_watched->installEventFilter(this);
    }
    ~event_spy() override {
        if (m_watched != nullptr) {
            m_watched->removeEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_watched && event->type() == m_type) {
            m_onEvent();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QPointer<QObject> m_watched;
    QEvent::Type m_type;
    std::function<void()> m_onEvent;
};

// Counts the quit requests that reach the application, and keeps them from acting.
class quit_counter : public QObject {
  public:
    int quits = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            ++quits;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};
