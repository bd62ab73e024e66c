// Adapter enumeration into adapter_entry lists: order, cut texts, failure, the simulated line.
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <cstring>

#include "adapter_list.h"
#include "gui_test_support.h"

namespace {

// Follows the next pointers from the head to build a vector. A null list gives an empty vector.
std::vector<const adapter_entry*> entries_of(const adapter_list_ptr& list) {
    std::vector<const adapter_entry*> entries;
    for (const adapter_entry* entry = list.get(); entry != nullptr; entry = entry->next) {
        entries.push_back(entry);
    }
    return entries;
}

// Captures what the code under test writes to standard error.
class stderr_capture {
  public:
    // stderr is flushed first so that earlier buffered output is not captured. The original
    // descriptor is saved with dup, then descriptor 2 is pointed at a temporary file.
    stderr_capture() {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = dup(fileno(stderr));
        dup2(fileno(m_file), fileno(stderr));
    }
    ~stderr_capture() { restore(); }
    // restore() runs first so that buffered output is flushed into the file before reading. The
    // file is rewound because writing left its position at the end.
    std::string text() {
        restore();
        std::string captured;
        std::rewind(m_file);
        char buffer[512];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) {
            captured.append(buffer, got);
        }
        return captured;
    }

  private:
    // m_saved of -1 marks the redirection as already undone, so calling text() and then the
    // destructor restores only once.
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, fileno(stderr));
            close(m_saved);
            m_saved = -1;
        }
    }
    std::FILE* m_file = nullptr;
    int m_saved = -1;
};

}  // namespace

class test_adapter_list : public QObject {
    Q_OBJECT
  private slots:
    // The entries keep the enumeration order. An empty description stays empty in the entry, and
    // the placeholder appears only in the line text.
    void lists_adapters_in_enumeration_order() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        const adapter_list_ptr list(enumerate_adapters());
        const auto entries = entries_of(list);
        QCOMPARE(entries.size(), size_t(3));
        QCOMPARE(QString(entries[0]->name), QString("eth0"));
        QCOMPARE(QString(entries[1]->name), QString("enp3s0"));
        QCOMPARE(QString(entries[1]->description), QString("Intel I210"));
        QCOMPARE(QString(entries[2]->name), QString("wlan0"));
        QCOMPARE(QString(entries[2]->description), QString(""));
        QVERIFY(entries[2]->next == nullptr);
    }

    // Overwriting a name in the first list leaves the second unchanged, which shows the two lists
    // share no entries.
    void each_enumeration_builds_a_new_list() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        const adapter_list_ptr first(enumerate_adapters());
        const adapter_list_ptr second(enumerate_adapters());
        QVERIFY(first.get() != second.get());
        std::strcpy(first->name, "changed");
        QCOMPARE(QString(second->name), QString("eth0"));
    }

    // No lists are scripted, so the enumeration leaves its vector empty and returns success. The
    // result is null, and nothing is printed because nothing failed.
    void no_adapter_gives_a_null_list() {
        scripted_adapters script;
        scripted_adapters_scope scope(script);
        stderr_capture captured;
        QVERIFY(enumerate_adapters() == nullptr);
        QCOMPARE(QString::fromStdString(captured.text()),
                 QString());  // no message without a failure
    }

    // On failure, the capture library's error text is printed after a fixed prefix and a newline,
    // and the result is null.
    void failure_reports_on_standard_error_and_gives_null() {
        scripted_adapters script;
        script.fail = true;
        script.error = "socket: Operation not permitted";
        scripted_adapters_scope scope(script);
        stderr_capture captured;
        QVERIFY(enumerate_adapters() == nullptr);
        QCOMPARE(QString::fromStdString(captured.text()),
                 QString("Error in pcap_findalldevs_ex: socket: Operation not permitted\n"));
    }

    // The cases sit around the 127 limit: up to 127 characters are kept whole, and 128 or 200 are
    // cut to 127. Each case installs its own script and scope inside the loop, so every
    // enumeration sees exactly one adapter. The content check confirms that the start of the name
    // is kept.
    void texts_are_cut_to_127_characters() {
        const struct {
            size_t length;
            size_t kept;
        } cases[] = {{0, 0}, {1, 1}, {126, 126}, {127, 127}, {128, 127}, {200, 127}};
        for (const auto& c : cases) {
            scripted_adapters script;
            script.lists = {{ethernet(std::string(c.length, 'n'), std::string(c.length, 'd'))}};
            scripted_adapters_scope scope(script);
            const adapter_list_ptr list(enumerate_adapters());
            QVERIFY(list != nullptr);
            QCOMPARE(std::strlen(list->name), c.kept);
            QCOMPARE(std::strlen(list->description), c.kept);
            QCOMPARE(std::string(list->name), std::string(c.kept, 'n'));
        }
    }

    // The simulated name is set after the scope is created, because the scope's constructor clears
    // it. The destructor clears it again, so it does not carry over to later tests.
    void simulated_segment_is_the_first_line() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        set_simulated_adapter("sim:slaves=2");
        const adapter_list_ptr list(enumerate_adapters());
        const auto entries = entries_of(list);
        QCOMPARE(entries.size(), size_t(4));
        QCOMPARE(QString(entries[0]->name), QString("sim:slaves=2"));
        QCOMPARE(QString(entries[0]->description), QString("Simulated EtherCAT segment"));
        QCOMPARE(QString(entries[1]->name), QString("eth0"));
    }

    // What a Linux desktop's capture library lists: only the Ethernet interfaces remain, in
    // their order, behind the simulated segment when one is offered.
    void only_interfaces_that_can_carry_ethercat_are_listed_data() {
        QTest::addColumn<QString>("simulated");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("machine only") << "" << QStringList{"enp3s0", "wlp2s0", "docker0"};
        QTest::newRow("simulated segment first")
            << "sim" << QStringList{"sim", "enp3s0", "wlp2s0", "docker0"};
    }
    // Of twelve scripted devices, only those with link type 1 and no loopback flag are expected to
    // remain: enp3s0, wlp2s0 and docker0. The unknown-type pseudo-devices drop out, as do lo (772,
    // loopback) and loop-ether (type 1 but loopback).
    void only_interfaces_that_can_carry_ethercat_are_listed() {
        QFETCH(QString, simulated);
        QFETCH(QStringList, names);
        auto device = [](const char* name, const char* description, int link_type,
                         bool loopback = false) {
            capture_adapter adapter{name, description};
            adapter.link_type = link_type;
            adapter.loopback = loopback;
            return adapter;
        };
        constexpr int none = CAPTURE_LINK_TYPE_UNKNOWN;
        scripted_adapters script;
        script.lists = {{
            device("any", "Pseudo-device that captures on all interfaces", none),
            device("enp3s0", "", 1), device("lo", "", 772, true), device("wlp2s0", "", 1),
            device("bluetooth0", "Bluetooth adapter number 0", none),
            device("bluetooth-monitor", "Bluetooth Linux Monitor", none),
            device("nflog", "Linux netfilter log (NFLOG) interface", none),
            device("nfqueue", "Linux netfilter queue (NFQUEUE) interface", none),
            device("docker0", "", 1), device("dbus-system", "D-Bus system bus", none),
            device("dbus-session", "D-Bus session bus", none),
            device("loop-ether", "", 1, true),  // Ethernet type, but flagged loopback
        }};
        scripted_adapters_scope scope(script);
        // An empty string offers no simulated line, as in the "machine only" row.
        set_simulated_adapter(simulated.toStdString());
        const adapter_list_ptr list(enumerate_adapters());
        QStringList listed;
        for (const adapter_entry* entry : entries_of(list)) {
            listed << QString(entry->name);
        }
        QCOMPARE(listed, names);
    }

    // Even when enumeration fails, the simulated segment is still returned as the only entry. The
    // error is still printed, and rfind from position 0 checks only the prefix.
    void simulated_segment_stays_when_the_capture_library_fails() {
        scripted_adapters script;
        script.fail = true;
        scripted_adapters_scope scope(script);
        set_simulated_adapter("sim");
        stderr_capture captured;
        const adapter_list_ptr list(enumerate_adapters());
        QVERIFY(list != nullptr);
        QCOMPARE(QString(list->name), QString("sim"));
        QVERIFY(list->next == nullptr);
        QVERIFY(captured.text().rfind("Error in pcap_findalldevs_ex: ", 0) == 0);
    }

    // The line is the name and the description joined by a spaced em dash. An empty description
    // shows the placeholder, and an empty name leaves the line starting with a space.
    void line_text_shows_name_and_description() {
        const struct {
            const char* name;
            const char* description;
            const char* line;
        } cases[] = {
            {"eth0", "", "eth0 \u2014 No description available"},
            {"enp3s0", "Intel I210", "enp3s0 \u2014 Intel I210"},
            {"sim", "Simulated EtherCAT segment", "sim \u2014 Simulated EtherCAT segment"},
            {"", "", " \u2014 No description available"},
        };
        for (const auto& c : cases) {
            // Value-initialising zeroes every field, including next, before the strings are copied
            // in.
            adapter_entry entry{};
            std::strcpy(entry.name, c.name);
            std::strcpy(entry.description, c.description);
            QCOMPARE(QString::fromStdString(adapter_line_text(entry)), QString::fromUtf8(c.line));
        }
    }
};

// Only entries and strings are tested, so a QCoreApplication without widgets is enough.
QTEST_GUILESS_MAIN(test_adapter_list)
#include "test_adapter_list.moc"
