// --simulate[=OPTIONS], --help and --version: what start-up accepts, and how the tool refuses what
// it does not.
#include <QProcess>
#include <QTest>

#include "quorvel_version.h"
#include "start_options.h"

// A QTest object: QTest runs each private slot below as one test case, and each case table is
// checked row by row, so a failing row stops its slot.
class test_start_options : public QObject {
    Q_OBJECT
  private slots:
    // Each row builds an argv for parse_start_options and checks the verdict; on acceptance it
    // also checks the simulate flag and the adapter string it produced.
    void parses_simulate_arguments() {
        // This is 7 + 120 + 4 = 131 characters, so "sim:" plus it makes 135.
        const std::string long_options = "eeprom=" + std::string(120, 'x') + ".bin";
        const struct {
            std::vector<std::string> arguments;
            bool accepted;
            bool simulate;
            std::string adapter;
        } cases[] = {
            {{}, true, false, ""},
            {{"--simulate"}, true, true, "sim"},
            {{"--simulate="}, true, true, "sim"},
            {{"--simulate=slaves=3"}, true, true, "sim:slaves=3"},
            {{"--simulate=slaves=2,size=4096,timing=fast"},
             true,
             true,
             "sim:slaves=2,size=4096,timing=fast"},
            {{"-platform", "offscreen", "--simulate"}, true, true, "sim"},
            {{"--simulated"}, true, false, ""},  // not ours: left for the toolkit's check
            {{"--simulate=colour=blue"}, false, false, ""},
            {{"--simulate=slaves=0"}, false, false, ""},
            {{"--simulate=slaves"}, false, false, ""},
            {{"--simulate", "--simulate=slaves=2"}, false, false, ""},
            {{"--simulate=" + long_options}, false, false, ""},  // "sim:" + it exceeds 127
        };
        for (const auto& c : cases) {
            // The program name comes first, as a real argv has it. The pointers refer to strings
            // in c.arguments, which outlive the call.
            std::vector<const char*> argv{"quorvel-programmer"};
            for (const std::string& argument : c.arguments) {
                argv.push_back(argument.c_str());
            }
            start_options options;
            std::string error;
            const bool accepted =
                parse_start_options(static_cast<int>(argv.size()), argv.data(), options, error);
            const QString label =
                QString::fromStdString(c.arguments.empty() ? "(none)" : c.arguments.back());
            QVERIFY2(accepted == c.accepted, qPrintable(label));
            // A refusal must always carry a non-empty message.
            QVERIFY2(accepted || !error.empty(), qPrintable(label));
            // Options are compared only for accepted rows; what a refused parse leaves in them is
            // not checked.
            if (accepted) {
                QCOMPARE(options.simulate, c.simulate);
                QCOMPARE(options.simulated_adapter, c.adapter);
            }
        }
    }

    // This runs the built tool as a child process, which must end normally (no crash or abort)
    // with code 64 and the row's text somewhere in its standard error.
    void tool_exits_with_a_message_on_bad_arguments() {
        const struct {
            QStringList arguments;
            const char* message;
        } cases[] = {
            {{"--simulate=slaves=zero"},
             "quorvel-programmer: bad --simulate options \"slaves=zero\": "},
            {{"--bogus"}, "quorvel-programmer: unknown argument \"--bogus\""},
        };
        for (const auto& c : cases) {
            QProcess tool;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // With the offscreen platform, a display problem cannot hide the argument check.
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            tool.setProcessEnvironment(environment);
            tool.start(QStringLiteral(QUORVEL_PROGRAMMER_PATH), c.arguments);
            // The child gets 60 s; a timeout fails the row.
            QVERIFY(tool.waitForFinished(60000));
            QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
            QCOMPARE(tool.exitCode(), 64);
            const QString errors = QString::fromLocal8Bit(tool.readAllStandardError());
            QVERIFY2(errors.contains(c.message), qPrintable(errors));
        }
    }

    // Answered before the toolkit starts: they work with no display at all, as in a package
    // build or over ssh, and a --simulate beside them is still checked.
    void help_and_version_need_no_display() {
        // Each row fixes the exit code and the exact standard output; an empty output means
        // nothing may be printed there.
        const struct {
            QStringList arguments;
            int exit_code;
            QString output;
        } cases[] = {
            {{"--version"}, 0, QStringLiteral("quorvel-programmer %1\n").arg(QUORVEL_VERSION)},
            {{"--simulate", "--help"}, 0, QString::fromLatin1(START_OPTIONS_USAGE)},
            {{"-h"}, 0, QString::fromLatin1(START_OPTIONS_USAGE)},
            {{"--version", "--simulate=slaves=zero"}, 64, QString()},
            // The window itself needs one: a sentence and exit 1, not the toolkit's abort.
            {{"--simulate"}, 1, QString()},
            {{}, 1, QString()},
        };
        for (const auto& c : cases) {
            QProcess tool;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // With all three variables removed, no display or platform is named for the child.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
                environment.remove(QString::fromLatin1(name));
            }
            tool.setProcessEnvironment(environment);
            tool.start(QStringLiteral(QUORVEL_PROGRAMMER_PATH), c.arguments);
            QVERIFY(tool.waitForFinished(60000));
            const QString label = c.arguments.join(' ');
            QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
            QVERIFY2(tool.exitCode() == c.exit_code, qPrintable(label));
            // This is an exact compare, so error rows must print nothing on standard output.
            QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardOutput()), c.output);
            // Rows expecting exit 1 must also give exactly one line on standard error, starting
            // with "no display".
            if (c.exit_code == 1) {
                const QString errors = QString::fromLocal8Bit(tool.readAllStandardError());
                QVERIFY2(errors.startsWith("quorvel-programmer: no display") &&
                             errors.count('\n') == 1,
                         qPrintable(errors));
            }
        }
    }

    // A display that is named but cannot be reached (an X server gone, a forwarding closed):
    // the toolkit's abort becomes one line naming the display, and exit 1.
    void an_unreachable_display_is_one_line_and_exit_1() {
        // DISPLAY names a server here, so the tool gets past the no-display check and fails only
        // when it connects.
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":5917"));  // no such server
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(QUORVEL_PROGRAMMER_PATH), {QStringLiteral("--simulate")});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        // Exit 1 with a normal exit status means the connection failure was caught rather than
        // left to abort.
        QCOMPARE(tool.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(tool.readAllStandardError());
        QVERIFY2(errors.startsWith("quorvel-programmer: the window cannot open on display \":5917\"") &&
                     errors.count('\n') == 1,
                 qPrintable(errors));
    }
};

// The test's own main creates no GUI application; only the child processes try to open a window.
QTEST_GUILESS_MAIN(test_start_options)
#include "test_start_options.moc"
