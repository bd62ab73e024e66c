// The workbench presenter: its operations on the worker thread and their events on the UI thread.
#include "workbench_presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device_name_reader.h"
#include "exit_status.h"
#include "platform_paths.h"
#include "report_render.h"
#include "sii_category_types.h"
#include "sii_diff.h"
#include "sii_file.h"
#include "sii_render.h"
#include "sim_backend.h"
#include "word_meaning.h"

namespace {

// ESC registers read after a scan: EEPROM configuration (0x0500), PDI access state (0x0501) and
// the low byte of EEPROM control/status (0x0502).
constexpr uint16_t ESC_EEPROM_CONFIGURATION = 0x0500;
// The register bits that apply_scan tests to give a row the pdi_held or emulated state.
constexpr uint8_t EEPROM_OFFERED_TO_PDI = 0x01;  // 0x0500 bit 0
constexpr uint8_t EEPROM_TAKEN_BY_PDI = 0x01;    // 0x0501 bit 0
constexpr uint8_t EEPROM_EMULATED = 0x20;        // 0x0502 bit 5
// One three-byte read per slave covers 0x0500..0x0502, so `status` holds slave N's bytes at (N -
// 1) * 3.
constexpr size_t STATUS_BYTES_PER_SLAVE = 3;
// The fill value: a slave whose register read failed keeps 0xFF in both of its first two bytes,
// and apply_scan treats that pair as "not read".
constexpr uint8_t STATUS_UNREAD = 0xFF;  // the slave did not answer (no meaningful combination)
// What the raw-access advice names: the file a capability is granted to.
constexpr const char* WORKBENCH_PROGRAM = "quorvel-workbench";

// Splits on newlines; a final newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// The switch names every state; the empty string is returned only for a value outside the enum.
const char* workbench_slave_state_text(workbench_slave_state state) {
    switch (state) {
        case workbench_slave_state::sound:
            return "sound";
        case workbench_slave_state::blank:
            return "blank";
        case workbench_slave_state::checksum_wrong:
            return "checksum wrong";
        case workbench_slave_state::pdi_held:
            return "held by the PDI";
        case workbench_slave_state::emulated:
            return "emulated";
        case workbench_slave_state::silent:
            return "not answering";
    }
    return "";
}

// Splits the image into word-ordered regions: the header (words 0 up to the first category word,
// or fewer in a short image), each decoded category from its type word to its last data word, and
// the rest. Ends are cut to the image's last word. Example: a 256-byte image (128 words) with one
// category at 0x40 of 4 data words gives 0..0x3F, 0x40..0x45 and 0x46..0x7F.
std::vector<workbench_region> workbench_regions(const sii_decoded& decoded, size_t image_bytes) {
    std::vector<workbench_region> regions;
    const uint32_t words = static_cast<uint32_t>(image_bytes / 2);
    if (words == 0)
        return regions;
    regions.push_back({0, std::min(words, SII_WORD_FIRST_CATEGORY) - 1, "header", -1});
    uint32_t end = SII_WORD_FIRST_CATEGORY;
    for (const sii_decoded_category& c : decoded.categories) {
        const uint32_t last = std::min(c.word_offset + 1 + c.words, words - 1);
        regions.push_back({c.word_offset, last, sii_category_name(c.type), c.type});
        end = last + 1;
    }
    // An image no longer than the header leaves `end` at 0x40 or beyond the last word, so no
    // trailing region is added.
    if (end < words)
        regions.push_back({end, words - 1, "after the categories", -2});
    return regions;
}

// Decoding and the region split read `image` before it is moved into the result.
workbench_inspection workbench_inspect_image(const std::string& source, sii_image image) {
    workbench_inspection inspection;
    inspection.source = source;
    inspection.decoded = sii_decode(image);
    inspection.text = sii_render_text(inspection.decoded);
    inspection.regions = workbench_regions(inspection.decoded, image.byte_count());
    inspection.image = std::move(image);
    return inspection;
}

// An adapter-in-use error is shown alone. Otherwise, missing raw-frame access is explained in
// preference to a link that is down, so at most one of the two hints is added.
std::string workbench_open_error(const std::string& adapter, const link_open_result& opened,
                                 const workbench_open_facts& facts) {
    if (opened.adapter_in_use)
        return opened.error;
    std::string text = "cannot open adapter " + adapter;
    if (!opened.error.empty())
        text += ": " + opened.error;
    if (facts.raw.checked && !facts.raw.granted) {
        // No raw-frame access (Linux: neither root nor CAP_NET_RAW; Windows: Npcap missing).
        text += "; raw Ethernet frames: " + facts.raw.how;
        if (!facts.raw.advice.empty())
            text += "; " + facts.raw.advice;
    } else if (facts.link.known && !facts.link.up) {
        text += "; " + workbench_link_down_sentence(adapter, facts.link);
    }
    return text;
}

std::string workbench_link_down_sentence(const std::string& adapter,
                                         const doctor_link_state& link) {
    std::string text = "the link of " + adapter +
                       " is down: connect the first slave's IN port to it and power the slave";
    if (!link.bring_up.empty())
        text += ", or bring the interface up: " + link.bring_up;
    return text;
}

// Example: one differing word gives "1 word differs: " followed by the ranges; equal images give
// just "equal".
std::string workbench_comparison_text(const workbench_comparison& comparison) {
    if (comparison.differing.empty())
        return "equal";
    const uint32_t words = sii_differing_words(comparison.differing);
    return std::to_string(words) + (words == 1 ? " word differs: " : " words differ: ") +
           word_ranges_text(comparison.differing);
}

// A write planned and shown, waiting for the user's word.
struct workbench_presenter::pending_plan {
    std::string title;
    // Shared so that plan_again_forced can copy the request that built this plan.
    std::shared_ptr<program_request> request;
    program_plan plan;
};

// The engine's progress, kept per slave (the latest only) and posted as one event at a time, so
// that 256 slaves' updates never flood the UI thread.
class workbench_presenter::progress_forwarder final : public progress_sink {
  public:
    // update runs on the worker thread. It keeps only the latest progress per position and calls
    // wake_ only when nothing has been posted since the last drain, so a burst of updates from
    // many slaves costs one wake-up.
    explicit progress_forwarder(workbench_presenter& presenter) : p_(presenter) {}
    void update(const slave_progress& progress) override {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(p_.mutex_);
            p_.progress_[progress.position] = progress;
            if (!p_.progress_posted_) {
                p_.progress_posted_ = true;
                wake = true;
            }
        }
        if (wake)
            p_.wake_();
    }
    // Nothing to do here: drain delivers whatever progress has been stored.
    void finish() override {}

  private:
    workbench_presenter& p_;
};

// The ESI paths are stored one per line, the way load_catalogue joins them, and blank lines are
// dropped. The worker thread is started last, after the progress sink it uses exists.
workbench_presenter::workbench_presenter(workbench_settings& settings, std::function<void()> wake)
    : settings_(settings), wake_(std::move(wake)) {
    adapter_ = settings_.value(WORKBENCH_KEY_ADAPTER);
    link_adapter_ = adapter_;
    for (const std::string& line : lines_of(settings_.value(WORKBENCH_KEY_ESI_PATHS)))
        if (!line.empty())
            catalogue_paths_.push_back(line);
    progress_sink_ = std::make_unique<progress_forwarder>(*this);
    worker_ = std::thread([this] { worker_loop(); });
}

// Sets cancel so that a running operation can stop early. It then queues closing the link, which
// the worker runs after anything already queued, because worker_loop only returns once the queue
// is empty and `stopping_` is set. The destructor waits for that by joining.
workbench_presenter::~workbench_presenter() {
    cancel_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back([this] {
            if (link_) {
                std::string error;
                link_->close(error);
                link_.reset();
            }
        });
        stopping_ = true;
    }
    work_ready_.notify_one();
    worker_.join();
}

// Work runs outside the lock, so work can call post, and the UI thread can queue more work
// meanwhile. The loop exits only when `stopping_` is set and no work is left.
void workbench_presenter::worker_loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [this] { return !work_.empty() || stopping_; });
            if (work_.empty())
                return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
    }
}

void workbench_presenter::set_listener(std::function<void(workbench_change)> listener) {
    listener_ = std::move(listener);
}

// Called from the worker. The event runs later on the UI thread, when wake_ has made it call
// drain.
void workbench_presenter::post(std::function<void()> event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    wake_();
}

// Runs on the UI thread. Both queues are swapped out under the lock and handled after it is
// released, so events can post or start work. Progress is applied before the events, so a
// finish_operation event in the same batch still ends by marking the rows inactive.
void workbench_presenter::drain() {
    std::deque<std::function<void()>> events;
    std::map<int, slave_progress> progress;
    bool progress_changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.swap(events_);
        if (progress_posted_) {
            progress.swap(progress_);
            progress_posted_ = false;
            progress_changed = true;
        }
    }
    if (progress_changed) {
        for (const auto& [position, p] : progress) {
            for (workbench_row& row : rows_) {
                if (row.position != position)
                    continue;
                row.active = true;
                row.stage = p.stage;
                row.done_bytes = p.done_bytes;
                row.total_bytes = p.total_bytes;
            }
        }
        if (listener_)
            listener_(workbench_change::progress);
    }
    for (std::function<void()>& event : events)
        event();
}

void workbench_presenter::log_line(const std::string& line) {
    log_.push_back(line);
    if (listener_)
        listener_(workbench_change::log);
}

void workbench_presenter::raise_alert(const std::string& sentence) {
    alert_ = sentence;
    if (listener_)
        listener_(workbench_change::alert);
}

// The error, if any, is logged first. The report's lines are added without a notification each,
// and one log notification follows them.
void workbench_presenter::log_report(const ops_report& report) {
    if (!report.error.empty())
        log_line(report.error);
    for (const std::string& line : lines_of(ops_report_text(report)))
        log_.push_back(line);
    if (listener_)
        listener_(workbench_change::log);
}

// For the UI thread. It refuses while an operation runs or when no adapter is chosen. It clears
// the cancel flag and every row's progress before queuing, so a new operation never starts already
// cancelled or showing old figures.
bool workbench_presenter::start(const std::string& name, std::function<void()> work) {
    if (busy_) {
        log_line(name + ": " + operation_ + " is running; wait for it to end or cancel it");
        return false;
    }
    if (adapter_.empty()) {
        log_line(name + ": choose an adapter first");
        return false;
    }
    busy_ = true;
    operation_ = name;
    cancel_ = false;
    for (workbench_row& row : rows_) {
        row.active = false;
        row.done_bytes = row.total_bytes = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.clear();
        work_.push_back(std::move(work));
    }
    work_ready_.notify_one();
    if (listener_)
        listener_(workbench_change::busy);
    return true;
}

// Posted last by every operation's work.
void workbench_presenter::finish_operation() {
    // Every operation's work posts an event that ends here; until it does, start refuses new
    // operations.
    busy_ = false;
    operation_.clear();
    for (workbench_row& row : rows_)
        row.active = false;
    if (listener_) {
        listener_(workbench_change::slaves);
        listener_(workbench_change::busy);
    }
}

// Runs on the worker. `link_adapter_` is read under the lock because set_adapter writes it from
// the UI thread. An open link is reused. Otherwise `link_opener_`, when set, replaces
// device_link_open. A failure is both returned as `error` and posted as an alert.
device_link* workbench_presenter::worker_link(std::string& error) {
    std::string adapter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter = link_adapter_;
    }
    if (link_)
        return link_.get();
    link_request request;
    request.adapter = adapter;
    request.bounds = link_bounds_;
    request.cancel = &cancel_;
    request.time = link_time_;
    request.program = "quorvel workbench";
    link_open_result opened;
    link_ = link_opener_ ? link_opener_(request, opened.error) : device_link_open(request, opened);
    if (!link_) {
        error = workbench_open_error(adapter, opened, open_facts(adapter));
        post([this, error] { raise_alert(error); });
        return nullptr;
    }
    if (!opened.lock_note.empty()) {
        const std::string note =
            "note: other quorvel programs are not kept off " + adapter + ": " + opened.lock_note;
        post([this, note] { log_line(note); });
    }
    return link_.get();
}

// `open_facts_`, when set, replaces the checks. Simulated adapters skip the raw-frame check; for
// the others, raw access and the link state are read so the open error can explain a failure.
workbench_open_facts workbench_presenter::open_facts(const std::string& adapter) const {
    if (open_facts_)
        return open_facts_(adapter);
    workbench_open_facts facts;
    if (sim_adapter_name(adapter)) {
        facts.raw.checked = false;  // the simulated segment runs in this process
        return facts;
    }
    facts.raw = doctor_read_raw_access(WORKBENCH_PROGRAM);
    facts.link = doctor_read_link_state(adapter);
    return facts;
}

// The operation's report updates the rows and the log on the UI thread, and the operation then
// ends in the same event.
bool workbench_presenter::start_reported(const std::string& name, ops_command command,
                                         std::function<ops_report(ops_context&)> operation) {
    return start(name, [this, command, operation = std::move(operation)] {
        ops_report report = run_on_link(command, operation);
        post([this, report] {
            apply_results(report);
            finish_operation();
        });
    });
}

// A failure to open the adapter becomes a report with the adapter exit code, so callers handle it
// like any other failed operation.
ops_report workbench_presenter::run_on_link(
    ops_command command, const std::function<ops_report(ops_context&)>& operation) {
    std::string error;
    device_link* link = worker_link(error);
    if (!link)
        return ops_report_error(command, OPS_EXIT_ADAPTER, error);
    ops_context context = worker_context(*link);
    return operation(context);
}

// The context points at `cancel_`, so the presenter's cancel reaches an operation running on the
// worker.
ops_context workbench_presenter::worker_context(device_link& link) {
    return ops_context{link, progress_sink_.get(), &cancel_, nullptr};
}

// Choosing the adapter already in use does nothing. Otherwise the choice is saved, the rows are
// dropped, and closing the old link is queued behind any work already waiting. The next
// worker_link then opens the new adapter.
void workbench_presenter::set_adapter(const std::string& adapter) {
    if (adapter == adapter_)
        return;
    adapter_ = adapter;
    settings_.set_value(WORKBENCH_KEY_ADAPTER, adapter);
    rows_.clear();
    // The worker closes the old adapter before its next operation.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link_adapter_ = adapter;
        work_.push_back([this] {
            if (link_) {
                std::string error;
                if (!link_->close(error))
                    post([this, error] { log_line(error); });
                link_.reset();
            }
        });
    }
    work_ready_.notify_one();
    if (listener_) {
        listener_(workbench_change::adapter);
        listener_(workbench_change::slaves);
    }
}

// Cancels first so a running operation ends sooner. It then blocks the calling thread until the
// worker has run the close. The queued work captures these locals by reference, so returning
// before `done` is set would leave it using dead variables.
bool workbench_presenter::close_adapter(std::string& error) {
    cancel();
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back([&] {
            if (link_) {
                ok = link_->close(error);
                link_.reset();
            }
            std::lock_guard<std::mutex> l(done_mutex);
            done = true;
            done_cv.notify_one();
        });
    }
    work_ready_.notify_one();
    std::unique_lock<std::mutex> l(done_mutex);
    done_cv.wait(l, [&] { return done; });
    return ok;
}

// Sums only rows taking part in the current operation. Example: two active rows at 100/512 and
// 512/512 give {612, 1024}.
std::pair<uint64_t, uint64_t> workbench_presenter::overall_progress() const {
    uint64_t done = 0;
    uint64_t total = 0;
    for (const workbench_row& row : rows_) {
        if (!row.active)
            continue;
        done += row.done_bytes;
        total += row.total_bytes;
    }
    return {done, total};
}

// The file is truncated first. Write failures show up only in the stream's state after the flush,
// so a partly written log can be left behind.
bool workbench_presenter::save_log(const std::string& path, std::string& error) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : log_)
        out << line << '\n';
    out.flush();
    if (!out) {
        error = "cannot write the log to " + path;
        return false;
    }
    return true;
}

void workbench_presenter::select_all() {
    for (workbench_row& row : rows_)
        row.selected = true;
    if (listener_)
        listener_(workbench_change::slaves);
}

// Sends no change notification; the view that called it already shows the new state.
void workbench_presenter::set_selected(int position, bool selected) {
    for (workbench_row& row : rows_)
        if (row.position == position)
            row.selected = selected;
}

std::vector<int> workbench_presenter::selected_positions() const {
    std::vector<int> positions;
    for (const workbench_row& row : rows_)
        if (row.selected)
            positions.push_back(row.position);
    return positions;
}

slave_selection workbench_presenter::selection() const {
    slave_selection s;
    s.positions = selected_positions();
    return s;
}

// The work has several steps on the worker. It opens the link, reads each slave's three
// EEPROM-access bytes, runs the scan, and posts the table. It then reads the device names through
// the same context, so cancel still applies, and only then posts the names and ends the operation.
bool workbench_presenter::scan() {
    return start("scan", [this] {
        std::string error;
        device_link* link = worker_link(error);
        if (!link) {
            post([this, error] {
                log_line(error);
                rows_.clear();
                finish_operation();
            });
            return;
        }
        // Per slave: is the EEPROM held by the PDI, or emulated? Read before the scan, whose
        // EEPROM reads take the interface back from the PDI.
        const int count = link->count_slaves();
        // Slaves whose register read fails keep the STATUS_UNREAD fill.
        std::vector<uint8_t> status(static_cast<size_t>(count) * STATUS_BYTES_PER_SLAVE,
                                    STATUS_UNREAD);
        for (int position = 1; position <= count; ++position) {
            uint8_t bytes[STATUS_BYTES_PER_SLAVE] = {};
            if (link->read_registers(position, ESC_EEPROM_CONFIGURATION, bytes, sizeof bytes))
                std::copy(bytes, bytes + sizeof bytes,
                          status.begin() + (position - 1) * STATUS_BYTES_PER_SLAVE);
        }
        ops_context context = worker_context(*link);
        ops_report report = ops_scan(context);
        // The link-down explanation is added only when nothing at all answered.
        if (report.slaves.empty() && count == 0) {
            const workbench_open_facts facts = open_facts(link->adapter());
            if (link->link_down() || (facts.link.known && !facts.link.up))
                report.error =
                    "no slaves found: " + workbench_link_down_sentence(link->adapter(), facts.link);
        }
        // The table first; the names follow (they take more reads than the headers).
        post([this, report, status] { apply_scan(report, status); });
        // Only slaves with a non-blank header are read for names; their EEPROM size bounds the
        // walk.
        std::vector<std::pair<int, uint32_t>> named;
        for (const slave_report& s : report.slaves)
            if (s.header && !s.header->blank)
                named.emplace_back(s.position, s.header->eeprom_bytes);
        const std::map<int, std::string> names = workbench_read_device_names(context, named);
        post([this, names] {
            apply_names(names);
            finish_operation();
        });
    });
}

// A row missing from `names` gets an empty SII name. The remembered catalogue is tried once per
// presenter, even if loading it fails.
void workbench_presenter::apply_names(const std::map<int, std::string>& names) {
    for (workbench_row& row : rows_) {
        const auto found = names.find(row.position);
        row.sii_name = found == names.end() ? std::string() : found->second;
    }
    // The remembered catalogue, loaded once at the first scan, names the devices it matches.
    if (!catalogue_ && !catalogue_tried_ && !catalogue_paths_.empty()) {
        catalogue_tried_ = true;
        // load_catalogue also saves the paths back and names the rows; name_rows is called again
        // right after either way.
        const std::vector<std::string> paths = catalogue_paths_;
        load_catalogue(paths);
    }
    name_rows();
    if (listener_)
        listener_(workbench_change::slaves);
}

// The state is chosen in a fixed order. A PDI-held EEPROM wins even over a slave with no header.
// Then come no header (silent), blank, wrong checksum and emulated. A row matching none of these
// keeps the state workbench_row starts with.
void workbench_presenter::apply_scan(const ops_report& report, const std::vector<uint8_t>& status) {
    rows_.clear();
    if (!report.error.empty())
        log_line(report.error);
    for (size_t i = 0; i < report.slaves.size(); ++i) {
        const slave_report& s = report.slaves[i];
        workbench_row row;
        row.position = s.position;
        row.header = s.header;
        // Positions past the status bytes use the unread fallback below, so a scan that found more
        // slaves than `count` cannot read outside `status`.
        const size_t at = static_cast<size_t>(s.position - 1) * STATUS_BYTES_PER_SLAVE;
        const uint8_t unread[STATUS_BYTES_PER_SLAVE] = {STATUS_UNREAD, STATUS_UNREAD, 0};
        const uint8_t* reg = at + STATUS_BYTES_PER_SLAVE <= status.size() ? &status[at] : unread;
        // Registers count as read unless both first bytes are 0xFF. Example: 0x01, 0x01 with a
        // failed… rather, bytes 0x01 and 0x01 mean the EEPROM is offered to and taken by the PDI,
        // so the row is pdi_held.
        const bool answered = !(reg[0] == STATUS_UNREAD && reg[1] == STATUS_UNREAD);
        if (answered && (reg[0] & EEPROM_OFFERED_TO_PDI) && (reg[1] & EEPROM_TAKEN_BY_PDI))
            row.state = workbench_slave_state::pdi_held;
        else if (!s.header)
            row.state = workbench_slave_state::silent;
        else if (s.header->blank)
            row.state = workbench_slave_state::blank;
        else if (!s.header->checksum_ok)
            row.state = workbench_slave_state::checksum_wrong;
        else if (answered && (reg[2] & EEPROM_EMULATED))
            row.state = workbench_slave_state::emulated;
        if (!s.header && !s.message.empty())
            row.result = s.message;
        rows_.push_back(std::move(row));
    }
    name_rows();
    log_line("scan: " + std::to_string(rows_.size()) + " slaves found on " + adapter_);
    if (rows_.empty() && !report.error.empty())
        raise_alert(report.error);
    if (listener_)
        listener_(workbench_change::slaves);
}

// The catalogue's name where an ESI device matches the slave's identity, else the EEPROM's own.
void workbench_presenter::name_rows() {
    // Each row starts from the EEPROM's own name. A catalogue device replaces it only for a
    // readable header with a good checksum. The match needs vendor ID and product code. The last
    // entry whose revision also matches is taken, and without one the first vendor and product
    // match is taken.
    for (workbench_row& row : rows_) {
        row.esi_device.clear();
        row.name = row.sii_name;
        if (!catalogue_ || !row.header || row.header->blank || !row.header->checksum_ok)
            continue;
        const esi_catalogue_entry* found = nullptr;
        for (const esi_catalogue_entry& e : catalogue_->catalogue.entries) {
            if (e.vendor_id != row.header->vendor_id ||
                e.device.product_code != row.header->product_code)
                continue;
            if (!found || e.device.revision == row.header->revision)
                found = &e;
        }
        if (found) {
            row.esi_device = esi_catalogue_label(*found);
            row.name = found->device.name;
        }
    }
}

// Each reported slave's row gets "outcome" or "outcome: message", and its list of unwritten words
// is cleared. Rows not in the report keep their last result.
void workbench_presenter::apply_results(const ops_report& report) {
    for (const slave_report& s : report.slaves) {
        for (workbench_row& row : rows_) {
            if (row.position != s.position)
                continue;
            row.unwritten.clear();
            row.result = slave_outcome_name(s.outcome);
            if (!s.message.empty())
                row.result += ": " + s.message;
        }
    }
    log_report(report);
}

// The file name keeps "{slave}" for ops_read, one file per slave. For example, folder "/data" with
// hex format gives "/data/slave{slave}.hex".
bool workbench_presenter::read_to_files(const std::string& folder, sii_file_format format) {
    if (selected_positions().empty()) {
        log_line("read: select the slaves to read first");
        return false;
    }
    read_request request;
    request.slaves = selection();
    request.file = folder + "/slave{slave}" + (format == sii_file_format::hex ? ".hex" : ".bin");
    request.format = format;
    remember_folder(workbench_folder::read, folder);
    return start_reported("read", ops_command::read,
                          [request](ops_context& context) { return ops_read(context, request); });
}

// The file is loaded and checked on the UI thread, so a bad file never starts an operation. The
// image is shared so that copies of the work function do not each hold a copy of it.
bool workbench_presenter::verify_file(const std::string& path) {
    if (selected_positions().empty()) {
        log_line("verify: select the slaves to verify first");
        return false;
    }
    sii_load_result loaded = sii_load_file(path);
    if (!loaded.status.ok()) {
        log_line("verify: " + loaded.status.message);
        return false;
    }
    remember_folder(workbench_folder::verify, path);
    auto image = std::make_shared<sii_image>(std::move(loaded.image));
    const slave_selection slaves = selection();
    return start_reported("verify", ops_command::verify, [image, slaves](ops_context& context) {
        return ops_verify(context, slaves, *image);
    });
}

std::string workbench_presenter::backup_folder() const {
    const std::string chosen = settings_.value(WORKBENCH_KEY_BACKUP_FOLDER);
    if (!chosen.empty())
        return chosen;
    return backup_default_folder(platform_state_home(), std::getenv("HOME"));
}

namespace {

const char* folder_key_suffix(workbench_folder kind) {
    switch (kind) {
        case workbench_folder::read:
            return "read";
        case workbench_folder::verify:
            return "verify";
        case workbench_folder::program:
            return "program";
        case workbench_folder::restore:
            return "restore";
        case workbench_folder::inspect:
            return "inspect";
        case workbench_folder::esi:
            return "esi";
        case workbench_folder::log:
            return "log";
    }
    return "other";
}

}  // namespace

// The folder remembered for this kind of file, or else the folder used last for any kind.
std::string workbench_presenter::last_folder(workbench_folder kind) const {
    const std::string own =
        settings_.value(std::string(WORKBENCH_KEY_FOLDER_PREFIX) + folder_key_suffix(kind));
    return own.empty() ? settings_.value(WORKBENCH_KEY_LAST_FOLDER) : own;
}

// A path naming an existing directory is kept as is; any other path, including one that does not
// exist, gives its parent. For example, "/data/a.bin" saves "/data", while a bare "a.bin" has an
// empty parent and saves nothing.
void workbench_presenter::remember_folder(workbench_folder kind,
                                          const std::string& file_or_folder) {
    if (file_or_folder.empty())
        return;
    std::error_code error;
    const std::filesystem::path path(file_or_folder);
    const std::string folder =
        std::filesystem::is_directory(path, error) ? path.string() : path.parent_path().string();
    if (folder.empty())
        return;
    settings_.set_value(std::string(WORKBENCH_KEY_FOLDER_PREFIX) + folder_key_suffix(kind), folder);
    settings_.set_value(WORKBENCH_KEY_LAST_FOLDER, folder);
}

void workbench_presenter::set_backup_folder(const std::string& folder) {
    settings_.set_value(WORKBENCH_KEY_BACKUP_FOLDER, folder);
}

// Any value other than "off", including none saved, means backups are on.
bool workbench_presenter::backups_on() const {
    return settings_.value(WORKBENCH_KEY_BACKUPS) != "off";
}

void workbench_presenter::set_backups_on(bool on) {
    settings_.set_value(WORKBENCH_KEY_BACKUPS, on ? "on" : "off");
}

// The backup folder is checked on the UI thread, and a failure stops the plan before any slave is
// read. The old preview is dropped at once. The event ends the operation before showing the
// preview, so the write that the preview offers can start.
bool workbench_presenter::plan_program(const std::string& title,
                                       std::shared_ptr<program_request> request) {
    if (backups_on()) {
        std::string error;
        const std::string folder = backup_folder();
        if (!backup_folder_ready(folder, error)) {
            log_line(title + ": " + error + "; nothing was written");
            return false;
        }
        request->backup_folder = folder;
    }
    preview_.reset();
    plan_.reset();
    return start("plan", [this, title, request] {
        std::string error;
        device_link* link = worker_link(error);
        auto pending = std::make_shared<pending_plan>();
        pending->title = title;
        pending->request = request;
        if (link) {
            ops_context context = worker_context(*link);
            pending->plan = ops_program_plan(context, *request);
        } else {
            pending->plan.report = ops_report_error(ops_command::program, OPS_EXIT_ADAPTER, error);
            pending->plan.ended = true;
        }
        post([this, pending] {
            finish_operation();
            const program_plan& plan = pending->plan;
            if (plan.ended) {
                log_report(plan.report);
                return;
            }
            workbench_preview preview;
            preview.title = pending->title;
            preview.forced = plan.force;
            // One refused slave, or a plan that stopped before reading, marks the whole preview
            // refused, and then no slave writes.
            preview.refused = plan.refused || plan.stopped_before_reading;
            preview.backups = plan.backup_folder.has_value();
            for (const program_slave_plan& s : plan.slaves) {
                workbench_preview_slave p;
                p.position = s.report.position;
                p.writes = !s.settled && !preview.refused;
                p.words = s.words.size();
                p.differing = s.report.differing_ranges;
                if (s.image)
                    p.meaning = sii_change_meaning(*s.image, s.report.differing_ranges);
                p.backup_path = s.backup_path;
                p.overridden = s.overridden;
                p.esi_device = s.report.esi_device.value_or("");
                const slave_outcome o = s.report.outcome;
                const bool refusal =
                    o == slave_outcome::refused_checksum || o == slave_outcome::refused_size ||
                    o == slave_outcome::refused_identity || o == slave_outcome::refused_unsound ||
                    o == slave_outcome::refused_no_esi;
                if (refusal) {
                    p.refusal = s.report.message;
                    // Force overrides all but an image beyond the EEPROM's class and a slave
                    // without an ESI device (the CLI's advice says which).
                    if (s.report.message.find("--force") != std::string::npos)
                        preview.can_force = true;
                } else if (s.settled) {
                    p.note = o == slave_outcome::verified ? "equal: nothing to write"
                             : s.report.message.empty()   ? slave_outcome_name(o)
                                                          : s.report.message;
                } else if (preview.refused) {
                    p.note = "not written: another slave was refused";
                }
                preview.writes = preview.writes || p.writes;
                preview.slaves.push_back(std::move(p));
            }
            // Kept for confirm_write and plan_again_forced; discard_preview and a new plan drop
            // it.
            plan_ = pending;
            preview_ = std::move(preview);
            if (listener_)
                listener_(workbench_change::preview);
        });
    });
}

bool workbench_presenter::plan_program_file(const std::string& path, bool full, bool force) {
    if (selected_positions().empty()) {
        log_line("program: select the slaves to program first");
        return false;
    }
    sii_load_result loaded = sii_load_file(path);
    if (!loaded.status.ok()) {
        log_line("program: " + loaded.status.message);
        return false;
    }
    remember_folder(workbench_folder::program, path);
    auto request = std::make_shared<program_request>();
    request->slaves = selection();
    request->image = std::move(loaded.image);
    request->hex_gaps = std::move(loaded.hex_gaps);
    request->full = full;
    request->force = force;
    return plan_program("Program from " + path, request);
}

// The paths are saved one per line, as the constructor reads them back. Rows are renamed at once
// from the new catalogue.
bool workbench_presenter::load_catalogue(const std::vector<std::string>& paths) {
    esi_source_error error;
    std::shared_ptr<esi_source> source = esi_source_load(paths, "", error);
    if (!source) {
        log_line("ESI catalogue: " + error.message);
        return false;
    }
    catalogue_ = std::move(source);
    catalogue_paths_ = paths;
    std::string joined;
    for (const std::string& p : paths)
        joined += p + "\n";
    settings_.set_value(WORKBENCH_KEY_ESI_PATHS, joined);
    log_line("ESI catalogue: " + std::to_string(catalogue_->catalogue.entries.size()) +
             " devices from " + std::to_string(catalogue_->catalogue.files.size()) + " files");
    name_rows();
    if (listener_)
        listener_(workbench_change::slaves);
    return true;
}

bool workbench_presenter::plan_program_esi(bool force) {
    if (selected_positions().empty()) {
        log_line("program: select the slaves to program first");
        return false;
    }
    // Without a loaded catalogue, the remembered paths are loaded first; with none remembered,
    // planning is refused.
    if (!catalogue_ && !(catalogue_paths_.empty() ? false : load_catalogue(catalogue_paths_))) {
        log_line("program: load an ESI catalogue first");
        return false;
    }
    auto request = std::make_shared<program_request>();
    request->slaves = selection();
    request->force = force;
    request->choose = esi_source_chooser(catalogue_);
    return plan_program("Program from the ESI catalogue", request);
}

// A backup is always read as a binary image, whatever its name, and goes to the one given position
// whether or not that slave is selected.
bool workbench_presenter::plan_restore(int position, const std::string& backup_path, bool force) {
    sii_load_result loaded = sii_load_file(backup_path, sii_file_format::bin);
    if (!loaded.status.ok()) {
        log_line("restore: " + loaded.status.message);
        return false;
    }
    remember_folder(workbench_folder::restore, backup_path);
    auto request = std::make_shared<program_request>();
    request->slaves.positions = {position};
    request->image = std::move(loaded.image);
    request->force = force;
    return plan_program("Restore " + backup_path + " into slave " + std::to_string(position),
                        request);
}

// Builds a new plan from a copy of the old request with force set, so the previous plan's request
// stays as it was.
bool workbench_presenter::plan_again_forced() {
    if (!plan_ || !preview_ || !preview_->can_force)
        return false;
    auto request = std::make_shared<program_request>(*plan_->request);
    request->force = true;
    const std::string title = plan_->title;
    return plan_program(title, request);
}

// The work holds its own reference to the pending plan. The preview is cleared only if the
// operation was accepted, so a refused start keeps it on screen.
bool workbench_presenter::confirm_write() {
    if (!plan_ || !preview_ || !preview_->writes)
        return false;
    std::shared_ptr<pending_plan> pending = plan_;
    const bool started = start("program", [this, pending] {
        ops_report report = run_on_link(ops_command::program, [&](ops_context& context) {
            return ops_program_execute(context, pending->plan);
        });
        post([this, report] {
            apply_results(report);
            // An interrupted write: which words were not written, and where the backup is.
            for (const slave_report& s : report.slaves) {
                if (s.outcome != slave_outcome::interrupted)
                    continue;
                std::string told = "interrupted; ";
                // After an interrupted write, the slave's differing ranges are the words still not
                // written, so an empty list means the write had finished.
                told += s.differing_ranges.empty()
                            ? std::string("every word was written")
                            : "words " + word_ranges_text(s.differing_ranges) + " were not written";
                told += s.backup ? "; the backup is kept in " + *s.backup
                                 : std::string("; no backup was made (backups are off)");
                log_line("slave " + std::to_string(s.position) + ": " + told);
                for (workbench_row& row : rows_) {
                    if (row.position != s.position)
                        continue;
                    row.result = told;
                    row.unwritten = s.differing_ranges;
                }
            }
            finish_operation();
        });
    });
    if (started) {
        preview_.reset();
        plan_.reset();
        if (listener_)
            listener_(workbench_change::preview);
    }
    return started;
}

void workbench_presenter::discard_preview() {
    preview_.reset();
    plan_.reset();
    if (listener_)
        listener_(workbench_change::preview);
}

// Like programming, the backup folder must be ready before anything is written, unless backups are
// off.
bool workbench_presenter::set_alias(int position, uint16_t alias) {
    alias_request request;
    request.position = position;
    request.alias = alias;
    if (backups_on()) {
        std::string error;
        const std::string folder = backup_folder();
        if (!backup_folder_ready(folder, error)) {
            log_line("alias: " + error + "; nothing was written");
            return false;
        }
        request.backup_folder = folder;
    }
    return start_reported("alias", ops_command::alias,
                          [request](ops_context& context) { return ops_alias(context, request); });
}

bool workbench_presenter::inspect_slave(int position) {
    return start("inspect", [this, position] {
        sii_image image;
        ops_report report = run_on_link(ops_command::info, [&](ops_context& context) {
            return ops_read_image(context, position, 0, image);
        });
        // Only a read outcome counts as success; anything else is shown through apply_results as a
        // slave result.
        const bool ok = report.error.empty() && !report.slaves.empty() &&
                        report.slaves[0].outcome == slave_outcome::read;
        std::optional<workbench_inspection> inspection;
        if (ok)
            inspection =
                workbench_inspect_image("slave " + std::to_string(position), std::move(image));
        post([this, report, inspection] {
            if (inspection) {
                inspection_ = inspection;
                if (listener_)
                    listener_(workbench_change::inspect);
            } else {
                apply_results(report);
            }
            finish_operation();
        });
    });
}

bool workbench_presenter::inspect_file(const std::string& path) {
    sii_load_result loaded = sii_load_file(path);
    if (!loaded.status.ok()) {
        log_line("inspect: " + loaded.status.message);
        return false;
    }
    remember_folder(workbench_folder::inspect, path);
    inspection_ = workbench_inspect_image(path, std::move(loaded.image));
    if (listener_)
        listener_(workbench_change::inspect);
    return true;
}

// The file is loaded on the UI thread, so a bad file never starts reading the slave.
bool workbench_presenter::compare_slave(int position, const std::string& path) {
    sii_load_result loaded = sii_load_file(path);
    if (!loaded.status.ok()) {
        log_line("compare: " + loaded.status.message);
        return false;
    }
    remember_folder(workbench_folder::inspect, path);
    auto file = std::make_shared<sii_image>(std::move(loaded.image));
    return start("compare", [this, position, path, file] {
        sii_image image;
        // The slave's EEPROM over the file's length at least (a shorter EEPROM reads what it has).
        ops_report report = run_on_link(ops_command::info, [&](ops_context& context) {
            return ops_read_image(context, position, 0, image);
        });
        const bool ok = report.error.empty() && !report.slaves.empty() &&
                        report.slaves[0].outcome == slave_outcome::read;
        std::optional<workbench_comparison> comparison;
        if (ok) {
            comparison.emplace();
            // The differences are taken before the slave's image is moved into its inspection.
            comparison->differing = sii_word_differences(image, *file);
            comparison->left =
                workbench_inspect_image("slave " + std::to_string(position), std::move(image));
            comparison->right = workbench_inspect_image(path, *file);
        }
        post([this, report, comparison] {
            if (comparison) {
                comparison_ = comparison;
                log_line("compare: " + comparison_->left.source + " and " +
                         comparison_->right.source + ": " +
                         workbench_comparison_text(*comparison_));
                if (listener_)
                    listener_(workbench_change::compare);
            } else {
                apply_results(report);
            }
            finish_operation();
        });
    });
}

// Both files are compared on the UI thread without the link or the busy check. Only the right
// file's folder is remembered.
bool workbench_presenter::compare_files(const std::string& left, const std::string& right) {
    sii_load_result a = sii_load_file(left);
    if (!a.status.ok()) {
        log_line("compare: " + a.status.message);
        return false;
    }
    sii_load_result b = sii_load_file(right);
    if (!b.status.ok()) {
        log_line("compare: " + b.status.message);
        return false;
    }
    remember_folder(workbench_folder::inspect, right);
    workbench_comparison comparison;
    comparison.differing = sii_word_differences(a.image, b.image);
    comparison.left = workbench_inspect_image(left, std::move(a.image));
    comparison.right = workbench_inspect_image(right, std::move(b.image));
    comparison_ = std::move(comparison);
    log_line("compare: " + left + " and " + right + ": " + workbench_comparison_text(*comparison_));
    if (listener_)
        listener_(workbench_change::compare);
    return true;
}

bool workbench_presenter::check_adapter() {
    const std::string adapter = adapter_;
    // The adapter is captured when the check starts, so a later set_adapter does not change what
    // is checked.
    return start("check adapter", [this, adapter] {
        // The doctor opens the adapter itself, beside the workbench's link.
        doctor_request request;
        request.adapter = adapter;
        request.program = WORKBENCH_PROGRAM;
        request.simulated = sim_adapter_name(adapter);
        request.time = link_time_;
        doctor_report report = doctor_run(request);
        post([this, report] {
            doctor_ = report;
            for (const std::string& line : lines_of(doctor_text(report)))
                log_.push_back(line);
            if (listener_) {
                listener_(workbench_change::log);
                listener_(workbench_change::doctor);
            }
            finish_operation();
        });
    });
}

// A cancel outside an operation is ignored, and start clears the flag anyway.
void workbench_presenter::cancel() {
    if (busy_)
        cancel_ = true;
}

// Backups are looked up by the first row at that position with a header, using its vendor, product
// and serial. A position without one gets an empty list.
std::vector<backup_entry> workbench_presenter::backups_of(int position) const {
    for (const workbench_row& row : rows_) {
        if (row.position == position && row.header)
            return backup_list(backup_folder(), row.header->vendor_id, row.header->product_code,
                               row.header->serial);
    }
    return {};
}
