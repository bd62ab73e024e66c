// The check for a display before the toolkit starts.
#include "display_check.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The toolkit's message handler is process-wide by its nature: what the start-up handler needs
// lives here, set only while a display_start_guard is active.
struct held_message {
    QtMsgType type;
    // The context's strings are the toolkit's literals: they outlive the message.
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
struct start_state {
    QtMessageHandler previous = nullptr;
    int exit_code = 1;
    std::vector<held_message> held;
    QString first_reason;  // the first warning of the platform plugins: why the display failed
};
std::unique_ptr<start_state> starting;

QString display_name() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (set(name))
            return QString::fromLocal8Bit(std::getenv(name));
    }
    return QStringLiteral("(none)");
}

void start_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (starting == nullptr)
        return;
    if (type == QtFatalMsg) {
        const QString reason =
            starting->first_reason.isEmpty() ? text.section(QLatin1Char('\n'), 0, 0)
                                             : starting->first_reason;
        std::fprintf(stderr,
                     "quorvel-programmer: the window cannot open on display \"%s\" (%s); start it "
                     "in a desktop session, or use the command line: quorvel write --adapter NAME "
                     "FILE\n",
                     qPrintable(display_name()), qPrintable(reason.simplified()));
        std::fflush(stderr);
        std::_Exit(starting->exit_code);
    }
    const bool from_platform =
        context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (from_platform && type != QtDebugMsg && starting->first_reason.isEmpty())
        starting->first_reason = text;
    starting->held.push_back(
        {type, context.file, context.line, context.function, context.category, text});
}

}  // namespace

display_start_guard::display_start_guard(int exit_code) {
    if (starting != nullptr)
        return;  // one start at a time; a nested guard does nothing
    starting = std::make_unique<start_state>();
    starting->exit_code = exit_code;
    starting->previous = qInstallMessageHandler(start_message);
    active_ = true;
}

display_start_guard::~display_start_guard() {
    release();
}

void display_start_guard::release() {
    if (!active_)
        return;
    active_ = false;
    qInstallMessageHandler(starting->previous);
    const std::unique_ptr<start_state> state = std::move(starting);
    // Passed on as they came, through whatever handler was there before.
    for (const held_message& m : state->held) {
        const QMessageLogContext context(m.file, m.line, m.function, m.category);
        if (state->previous != nullptr)
            state->previous(m.type, context, m.text);
        else
            qt_message_output(m.type, context, m.text);
    }
}

bool display_available(int argc, const char* const* argv, std::string& message) {
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    }
    message =
        "no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); start it "
        "in a desktop session, or use the command line: quorvel write --adapter NAME FILE";
    return false;
}
