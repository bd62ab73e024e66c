// What the device operations need of a link to the slaves: count them, reach a few ESC registers,
// and move EEPROM ranges and word lists on several slaves at once, with per-word outcomes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class capture_device;
class ecat_time_source;

// The named bounds of the transfers (all command-line options of the device commands).
struct link_bounds {
    uint32_t twr_bound_ms = 20;       // write cycle per word: 4x the 24-series maximum
    uint32_t busy_bound_ms = 1000;    // busy per command: emulated EEPROMs can take long
    uint32_t silence_bound_ms = 500;  // without any answer, a slave's transfer ends as a fault
};

// Why a transfer ended before it was complete.
enum class transfer_fault : uint8_t {
    none,
    not_acknowledged,  // a command was never acknowledged within the write-cycle bound
    busy,              // the interface stayed busy past the busy bound
    silent,            // the slave stopped answering
    cancelled,         // the cancel flag was set
    refused,           // the link refused the request (a range past what it handles)
};

const char* transfer_fault_text(transfer_fault fault);
// The fault's text, with the link's own reason where it refused the transfer.
std::string transfer_fault_message(transfer_fault fault, const std::string& refusal);

// Reads `length` bytes of a slave's EEPROM from byte `start` (both even).
struct range_read {
    int position = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    std::vector<uint8_t> bytes;  // out: `length` bytes; only the first `bytes_read` are vouched for
    uint32_t bytes_read = 0;     // out
    transfer_fault fault = transfer_fault::none;  // out
    std::string refusal;  // out: why the link refused the range (fault `refused`)
};

struct word_value {
    uint16_t address = 0;  // EEPROM word address
    uint16_t value = 0;
};

// Writes a list of words into a slave's EEPROM.
struct words_write {
    int position = 0;
    std::vector<word_value> words;
    std::vector<uint8_t> written;  // out: one per word, 1 when written and acknowledged
    transfer_fault fault = transfer_fault::none;  // out: why words were left unwritten
    std::string refusal;  // out: why the link refused the list (fault `refused`)
};

// Bytes done of the transfer at `index` (in the list handed over) out of `total`.
using transfer_progress = std::function<void(size_t index, uint32_t done, uint32_t total)>;

class device_link {
  public:
    virtual ~device_link() = default;
    // The command's work is over: closes the adapter, false with `error` when its close lost work
    // (a simulated segment that could not save its EEPROMs). Nothing is sent afterwards.
    virtual bool close(std::string& error) = 0;
    // The number of slaves that answer a broadcast read; 0 when none answers.
    virtual int count_slaves() = 0;
    // A few bytes of a slave's ESC registers; false when the slave did not answer.
    virtual bool read_registers(int position, uint16_t address, uint8_t* data, uint16_t length) = 0;
    // Sends the EEPROM reload command and waits until the interface is idle again; false when
    // the slave did not answer, the command was not acknowledged or busy outlasted its bound.
    virtual bool reload_eeprom(int position) = 0;
    // All transfers of the list run together, as far as the link can.
    virtual void read_ranges(std::vector<range_read>& reads, const transfer_progress& progress) = 0;
    virtual void write_words(std::vector<words_write>& writes,
                             const transfer_progress& progress) = 0;
    // Milliseconds on the link's time source (for the stage durations).
    virtual double now_ms() = 0;
    // The adapter's name, for messages.
    virtual std::string adapter() const { return {}; }
    // Whether the operating system reports the adapter's link down now (the interface's flags
    // and carrier; the adapter's operational status); false where it is up or nothing tells.
    virtual bool link_down() { return false; }
};

// How a link is opened: the adapter name (capture devices, "sim", "sim:OPTIONS"), the transfer
// bounds, a cancel flag checked between words (may be null), and a wrapper applied to the opened
// capture device (for instance to record frames; may be empty).
struct link_request {
    std::string adapter;
    link_bounds bounds;
    const std::atomic<bool>* cancel = nullptr;
    std::function<std::unique_ptr<capture_device>(std::unique_ptr<capture_device>)> wrap_device;
    // The time source of the link's transfers (the virtual clock in tests); null: real time.
    ecat_time_source* time = nullptr;
    // What runs, recorded as the adapter's owner while the link holds it (e.g. "quorvel program").
    std::string program = "quorvel";
    // How the adapter's link state is read (a test's stand-in); empty: the operating system's
    // report where the adapter is a network interface, none otherwise.
    std::function<bool(const std::string& adapter)> link_down;
};

// How an open went beyond the link itself.
struct link_open_result {
    std::string error;            // why the link did not open
    bool adapter_in_use = false;  // another program holds the adapter: `error` is the sentence
    // The link opened without the adapter lock (none could be made): why, for a note.
    std::string lock_note;
};

// Takes the adapter for this program before its first frame (the adapter lock of an adapter of
// the machine; the link holds it until it is destroyed), then opens it. nullptr with
// `result.error` when another program holds it or it cannot be opened.
std::unique_ptr<device_link> device_link_open(const link_request& request,
                                              link_open_result& result);
// The same, with only the reason it did not open.
std::unique_ptr<device_link> device_link_open(const link_request& request, std::string& error);
// The same on a device the caller opened (tests, the benchmark); `request.adapter` only names it
// in messages.
std::unique_ptr<device_link> device_link_open_device(std::unique_ptr<capture_device> device,
                                                     const link_request& request);
