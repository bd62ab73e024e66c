// The workbench's whole state and behaviour, without a toolkit: the adapter, the scanned slaves,
// the selection, the ESI catalogue, the operation running on its worker thread, its progress and
// results. Views forward commands and draw this state; they decide nothing.
//
// Threads: every public function is called on the UI thread. The worker runs the device
// operations and hands results back as events; it calls `wake` (any thread) when events wait,
// and the view then calls drain() on its UI thread (Qt: a queued call; Win32: PostMessage of a
// private message), which applies them and tells the listener what changed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup_store.h"
#include "device_link.h"
#include "doctor.h"
#include "doctor_platform.h"
#include "esi_chooser.h"
#include "operations.h"
#include "program_plan.h"
#include "sii_decode.h"
#include "workbench_settings.h"

class ecat_time_source;

// What a slave's header says about its EEPROM, or why there is no header.
enum class workbench_slave_state : uint8_t {
    sound,
    blank,           // all 0xFF: never written
    checksum_wrong,  // the header checksum is wrong
    pdi_held,        // the slave's own controller holds the EEPROM interface (0x0501 bit 0)
    emulated,        // the EEPROM is emulated by the slave's processor (0x0502 bit 5)
    silent,          // the header could not be read
};
const char* workbench_slave_state_text(workbench_slave_state state);

struct workbench_row {
    int position = 0;
    std::optional<slave_header> header;
    workbench_slave_state state = workbench_slave_state::sound;
    std::string name;        // the device's name (the ESI catalogue's, where a device matches)
    std::string sii_name;    // the name the slave's EEPROM gives (General's name index)
    std::string esi_device;  // the matched ESI device, with a catalogue loaded
    bool selected = false;
    // The running operation's progress on this slave.
    bool active = false;
    progress_stage stage = progress_stage::reading;
    uint32_t done_bytes = 0;
    uint32_t total_bytes = 0;
    std::string result;  // the last result, as the command line words it
    // After an interrupted write: the words not written (the backup, where made, is kept).
    std::vector<sii_word_range> unwritten;
};

// What a write will do to one slave, from the plan its execution follows.
struct workbench_preview_slave {
    int position = 0;
    bool writes = false;
    size_t words = 0;  // words to write
    std::vector<sii_word_range> differing;
    std::vector<std::string> meaning;  // the header fields and categories that change
    std::string backup_path;           // empty: no backup (none needed, or backups off)
    std::string refusal;               // the refusal's sentence; empty where none stands
    std::string overridden;            // with force: what force overrides
    std::string note;                  // why nothing is written, where nothing is
    std::string esi_device;
};

struct workbench_preview {
    std::string title;  // "Program from FILE", "Program from the ESI catalogue", "Restore ..."
    bool forced = false;
    bool refused = false;    // a refusal stands: nothing is written without force
    bool can_force = false;  // a refusal that force overrides (not one beyond the EEPROM's class)
    bool writes = false;     // some slave is written
    bool backups = true;     // backups are on
    std::vector<workbench_preview_slave> slaves;
};

// A decoded image for the inspect view: its tree (as `quorvel info` decodes it), its bytes
// coloured by category, and the map of its categories by word range.
struct workbench_region {
    uint32_t first_word = 0;
    uint32_t last_word = 0;
    std::string label;  // "header", "Strings", ...
    int category = -1;  // the category type; -1 for the header, -2 for the words after the list
};
struct workbench_inspection {
    std::string source;  // "slave 2" or a file path
    sii_image image;
    sii_decoded decoded;
    std::string text;  // the info text
    std::vector<workbench_region> regions;
};
std::vector<workbench_region> workbench_regions(const sii_decoded& decoded, size_t image_bytes);
// The inspection of an image from `source` (decoded, its info text and regions; the tree a
// window shows is inspect_model's).
workbench_inspection workbench_inspect_image(const std::string& source, sii_image image);

// Two sources side by side (a slave and a file, a slave and a backup, two files) with the word
// ranges in which they differ (a word only one side holds differs).
struct workbench_comparison {
    workbench_inspection left;
    workbench_inspection right;
    std::vector<sii_word_range> differing;
};
// "equal" or "12 words differ: 0x0040-0x0047, 0x0050-0x0053".
std::string workbench_comparison_text(const workbench_comparison& comparison);

// The folders the file dialogs of each operation start in, remembered apart.
enum class workbench_folder : uint8_t { read, verify, program, restore, inspect, esi, log };

// Why an adapter did not open, as a sentence a user can act on: another program's hold (its
// sentence alone, naming the owner), else the capture library's reason with what the platform
// says: no raw-frame access (with the way to grant it; on Windows, Npcap missing and where to
// get it), the link down (and how to bring it up).
struct workbench_open_facts {
    doctor_raw_access raw;
    doctor_link_state link;
};
std::string workbench_open_error(const std::string& adapter, const link_open_result& opened,
                                 const workbench_open_facts& facts);
// No slave answered on an adapter whose link is down: what to do.
std::string workbench_link_down_sentence(const std::string& adapter, const doctor_link_state& link);

enum class workbench_change : uint8_t {
    slaves,    // rows, selection or results
    progress,  // per-row and overall progress
    log,       // lines added to the log
    busy,      // an operation started or ended
    preview,   // a preview waits for confirmation (or was discarded)
    inspect,   // an inspection is ready
    compare,   // a comparison of two sources is ready
    alert,     // an error the user must act on (alert()): the adapter did not open, no slave
    doctor,    // the adapter's checks are ready
    adapter,   // the adapter changed
};

class workbench_presenter {
  public:
    // `wake` is called from any thread when events wait for drain().
    workbench_presenter(workbench_settings& settings, std::function<void()> wake);
    ~workbench_presenter();  // cancels a running operation, waits for it, closes the adapter
    workbench_presenter(const workbench_presenter&) = delete;
    workbench_presenter& operator=(const workbench_presenter&) = delete;

    void set_listener(std::function<void(workbench_change)> listener);
    // Applies the worker's events (UI thread).
    void drain();

    // Tests: the link's time source (the virtual clock), the link's bounds, and how a link is
    // opened (a segment the test holds; default: device_link_open). Set before any operation.
    using link_opener =
        std::function<std::unique_ptr<device_link>(const link_request&, std::string& error)>;
    void set_link_opener(link_opener opener) { link_opener_ = std::move(opener); }
    void set_link_time(ecat_time_source* time) { link_time_ = time; }
    void set_link_bounds(const link_bounds& bounds) { link_bounds_ = bounds; }
    // Tests: what the platform says about an adapter that did not open or found no slave
    // (default: the doctor's reading of the operating system).
    using open_facts_reader = std::function<workbench_open_facts(const std::string& adapter)>;
    void set_open_facts(open_facts_reader reader) { open_facts_ = std::move(reader); }

    // The adapter (a capture device name, "sim" or "sim:OPTIONS"); remembered in the settings.
    void set_adapter(const std::string& adapter);
    const std::string& adapter() const { return adapter_; }

    bool busy() const { return busy_; }
    const std::string& operation() const { return operation_; }
    const std::vector<workbench_row>& rows() const { return rows_; }
    // Overall progress of the running operation: bytes done and total over all slaves.
    std::pair<uint64_t, uint64_t> overall_progress() const;
    const std::vector<std::string>& log() const { return log_; }
    // The last error the user must act on, as a sentence (also in the log).
    const std::string& alert() const { return alert_; }
    bool save_log(const std::string& path, std::string& error) const;

    void select_all();
    void set_selected(int position, bool selected);
    std::vector<int> selected_positions() const;

    // Operations: false (with a log line) when one is running or the request is unusable.
    bool scan();
    bool read_to_files(const std::string& folder, sii_file_format format);
    bool verify_file(const std::string& path);
    // Plans a write of the selected slaves; the preview follows as an event. `force` plans with
    // the refusals overridden (after the view's second confirmation).
    bool plan_program_file(const std::string& path, bool full, bool force = false);
    bool plan_program_esi(bool force = false);
    bool plan_restore(int position, const std::string& backup_path, bool force = false);
    // The refusals of the preview overridden: plans the same write again with force.
    bool plan_again_forced();
    const workbench_preview* preview() const { return preview_ ? &*preview_ : nullptr; }
    // Executes the plan the preview shows; discard drops it.
    bool confirm_write();
    void discard_preview();
    bool set_alias(int position, uint16_t alias);
    bool inspect_slave(int position);
    bool inspect_file(const std::string& path);
    const workbench_inspection* inspection() const { return inspection_ ? &*inspection_ : nullptr; }
    // A slave's EEPROM (read now) beside a file or a backup; two files side by side.
    bool compare_slave(int position, const std::string& path);
    bool compare_files(const std::string& left, const std::string& right);
    const workbench_comparison* comparison() const { return comparison_ ? &*comparison_ : nullptr; }
    bool check_adapter();
    const doctor_report* doctor() const { return doctor_ ? &*doctor_ : nullptr; }
    // Stops the running operation at the next word.
    void cancel();

    // The ESI catalogue: files and folders, remembered; false with a log line when unreadable.
    bool load_catalogue(const std::vector<std::string>& paths);
    const std::vector<std::string>& catalogue_paths() const { return catalogue_paths_; }
    // The backups of the slave's identity and serial, newest first.
    std::vector<backup_entry> backups_of(int position) const;

    // Settings a user expects remembered.
    std::string backup_folder() const;
    void set_backup_folder(const std::string& folder);
    bool backups_on() const;
    void set_backups_on(bool on);
    // The folder the kind's file dialog starts in: the last one used for it (an operation given
    // a file or folder remembers it), else the last of any kind; empty when none was used.
    std::string last_folder(workbench_folder kind) const;
    void remember_folder(workbench_folder kind, const std::string& file_or_folder);

    // Closes the adapter (a simulated segment saves its EEPROMs then); false with `error` when
    // the close lost work. Waits for a running operation to end first.
    bool close_adapter(std::string& error);

  private:
    struct pending_plan;
    class progress_forwarder;

    bool start(const std::string& name, std::function<void()> work);
    void post(std::function<void()> event);
    void log_line(const std::string& line);
    void log_report(const ops_report& report);
    void raise_alert(const std::string& sentence);
    void finish_operation();
    void worker_loop();
    // Worker: the link, opened (or reopened for another adapter) on first use.
    device_link* worker_link(std::string& error);
    ops_context worker_context(device_link& link);
    // Starts an operation whose report gives each row its result.
    bool start_reported(const std::string& name, ops_command command,
                        std::function<ops_report(ops_context&)> operation);
    // Worker: runs the operation on the link, or reports why the adapter could not be used.
    ops_report run_on_link(ops_command command,
                           const std::function<ops_report(ops_context&)>& operation);
    bool plan_program(const std::string& title, std::shared_ptr<program_request> request);
    void apply_scan(const ops_report& report, const std::vector<uint8_t>& status_bytes);
    void apply_results(const ops_report& report);
    void name_rows();
    void apply_names(const std::map<int, std::string>& names);
    workbench_open_facts open_facts(const std::string& adapter) const;
    slave_selection selection() const;

    workbench_settings& settings_;
    std::function<void()> wake_;
    std::function<void(workbench_change)> listener_;
    ecat_time_source* link_time_ = nullptr;
    link_bounds link_bounds_;
    link_opener link_opener_;
    open_facts_reader open_facts_;

    // UI thread's state.
    std::string adapter_;
    bool busy_ = false;
    std::string operation_;
    std::vector<workbench_row> rows_;
    std::vector<std::string> log_;
    std::string alert_;
    std::optional<workbench_preview> preview_;
    std::shared_ptr<pending_plan> plan_;
    std::optional<workbench_inspection> inspection_;
    std::optional<workbench_comparison> comparison_;
    std::optional<doctor_report> doctor_;
    std::vector<std::string> catalogue_paths_;
    std::shared_ptr<esi_source> catalogue_;
    bool catalogue_tried_ = false;  // the remembered catalogue was loaded (or failed) once

    // Between the threads.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::function<void()>> work_;
    std::deque<std::function<void()>> events_;
    std::map<int, slave_progress> progress_;  // latest per slave, drained in one event
    bool progress_posted_ = false;
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};

    // Worker's state.
    std::unique_ptr<device_link> link_;
    std::string link_adapter_;
    std::unique_ptr<progress_forwarder> progress_sink_;

    std::thread worker_;  // last: started when everything above is made
};
