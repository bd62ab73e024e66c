// The device link on the transfer engine: every slave's transfer in shared frames.
#include <memory>

#include "adapter_link.h"
#include "adapter_take.h"
#include "capture_device.h"
#include "device_link.h"
#include "ecat_link.h"
#include "sii_engine.h"
#include "time_source.h"

namespace {

// Adapts the batch transfer engine to the device_link interface. Each read_ranges or write_words
// call turns its requests into one sii_transfer apiece, hands the whole list to sii_engine_run in
// a single run, then copies each outcome back into the request at the same index. The link owns
// the adapter lock, an optional private clock and the ecat_link built on the capture device.
// device_link_open takes the lock, opens the device and fills in the default link-down check
// before building the link; device_link_open_device builds one with no lock. fault_of treats
// pending and done both as no fault, and reads any value outside the enum as silent.
transfer_fault fault_of(sii_transfer_outcome outcome) {
    switch (outcome) {
        case sii_transfer_outcome::pending:
        case sii_transfer_outcome::done:
            return transfer_fault::none;
        case sii_transfer_outcome::words_failed:
            return transfer_fault::not_acknowledged;
        case sii_transfer_outcome::busy_timeout:
            return transfer_fault::busy;
        case sii_transfer_outcome::slave_silent:
            return transfer_fault::silent;
        case sii_transfer_outcome::cancelled:
            return transfer_fault::cancelled;
        case sii_transfer_outcome::refused:
            return transfer_fault::refused;
    }
    return transfer_fault::silent;
}

class engine_link final : public device_link {
  public:
    // Member order makes this work. own_time_ is initialised before time_, so time_ can bind to
    // the private ecat_real_time, which is made only when the request brings no clock. link_ comes
    // after time_, so it is handed a source that already exists.
    engine_link(std::unique_ptr<capture_device> device, const link_request& request,
                std::unique_ptr<adapter_lock> lock)
        : lock_(std::move(lock)),
          own_time_(request.time == nullptr ? std::make_unique<ecat_real_time>() : nullptr),
          time_(request.time != nullptr ? *request.time : *own_time_),
          link_(std::move(device), time_),
          adapter_(request.adapter),
          link_down_(request.link_down) {
        // The request's bounds are in milliseconds and the engine's in microseconds: a 5 ms bound
        // becomes 5000.
        options_.bounds.write_cycle_timeout_us = request.bounds.twr_bound_ms * 1000;
        options_.bounds.busy_timeout_us = request.bounds.busy_bound_ms * 1000;
        options_.bounds.silence_timeout_us = request.bounds.silence_bound_ms * 1000;
        options_.cancel = request.cancel;
    }

    bool close(std::string& error) override { return link_.close(error); }

    int count_slaves() override {
        const int count = link_.count_slaves();
        // A negative count from the link is reported as zero slaves.
        return count > 0 ? count : 0;
    }

    bool read_registers(int position, uint16_t address, uint8_t* data, uint16_t length) override {
        return link_.read_registers(position, address, data, length);
    }

    bool reload_eeprom(int position) override {
        // The reload is given the same busy bound, in microseconds, that the transfers use.
        return sii_engine_reload(link_, position, options_.bounds.busy_timeout_us);
    }

    void read_ranges(std::vector<range_read>& reads, const transfer_progress& progress) override {
        std::vector<sii_transfer> transfers;
        for (const range_read& r : reads)
            transfers.push_back(sii_read_transfer(r.position, r.start, r.length));
        // All ranges go to the engine in one run, so their frames are shared rather than sent
        // range by range.
        run(transfers, progress);
        for (size_t i = 0; i < reads.size(); ++i) {
            range_read& r = reads[i];
            sii_transfer& t = transfers[i];
            r.bytes = std::move(t.data);
            // Pads with 0xFF up to the requested length, so bytes holds exactly length bytes even
            // when the engine returned fewer.
            r.bytes.resize(r.length, 0xFF);
            // Vouched for: the words read without a gap from the start of the range.
            uint32_t words = 0;
            while (words < t.word_outcomes.size() &&
                   t.word_outcomes[words] == sii_word_outcome::done)
                ++words;
            // Example: length 10 with word outcomes done, done, failed, done stops the count at 2
            // words, so bytes_read is 4 even though a later word succeeded.
            r.bytes_read = std::min(r.length, words * 2);
            r.fault = fault_of(t.outcome);
            r.refusal = t.refusal;
            // The engine can end with no fault yet leave words undone; such a short range is
            // reported as silent, so the 0xFF padding is not taken for data.
            if (r.fault == transfer_fault::none && r.bytes_read < r.length)
                r.fault = transfer_fault::silent;
        }
    }

    void write_words(std::vector<words_write>& writes, const transfer_progress& progress) override {
        std::vector<sii_transfer> transfers;
        for (const words_write& w : writes) {
            std::vector<sii_word_write> words;
            for (const word_value& v : w.words)
                words.push_back({v.address, v.value});
            transfers.push_back(sii_write_transfer(w.position, std::move(words)));
        }
        run(transfers, progress);
        for (size_t i = 0; i < writes.size(); ++i) {
            words_write& w = writes[i];
            const sii_transfer& t = transfers[i];
            // One flag per requested word, set to 1 only when the engine's outcome at the same
            // index is done; words past the end of the engine's outcome list stay 0.
            w.written.assign(w.words.size(), 0);
            for (size_t k = 0; k < w.words.size() && k < t.word_outcomes.size(); ++k)
                w.written[k] = t.word_outcomes[k] == sii_word_outcome::done ? 1 : 0;
            w.fault = fault_of(t.outcome);
            w.refusal = t.refusal;
        }
    }

    double now_ms() override { return static_cast<double>(time_.now_us()) / 1000.0; }

    std::string adapter() const override { return adapter_; }
    // With no callback the link never reports itself down.
    bool link_down() override { return link_down_ && link_down_(adapter_); }

  private:
    void run(std::vector<sii_transfer>& transfers, const transfer_progress& progress) {
        // An empty list returns without starting the engine at all.
        if (transfers.empty())
            return;
        // Works on a copy, so this call's progress callback is not kept in options_ for later
        // calls.
        sii_engine_options options = options_;
        options.progress = progress;
        sii_engine_run(link_, transfers, options);
    }

    // Declared first, so released last: after the link has closed the adapter.
    std::unique_ptr<adapter_lock> lock_;
    // Null when the request supplies a clock; declared before link_ so it outlives the link that
    // reads it through time_.
    std::unique_ptr<ecat_time_source> own_time_;
    ecat_time_source& time_;
    ecat_link link_;
    std::string adapter_;
    std::function<bool(const std::string&)> link_down_;
    sii_engine_options options_;
};

}  // namespace

namespace {

std::unique_ptr<device_link> make_link(std::unique_ptr<capture_device> device,
                                       const link_request& request,
                                       std::unique_ptr<adapter_lock> lock) {
    // The wrapper is applied before the link is built, so the engine only ever sees the wrapped
    // device.
    if (request.wrap_device)
        device = request.wrap_device(std::move(device));
    return std::make_unique<engine_link>(std::move(device), request, std::move(lock));
}

}  // namespace

std::unique_ptr<device_link> device_link_open(const link_request& request,
                                              link_open_result& result) {
    adapter_lock_result taken = adapter_take(request.adapter, request.program);
    // A lock held by another program stops the open before the capture device is touched, and the
    // error names the owner.
    if (taken.state == adapter_lock_state::in_use) {
        result.adapter_in_use = true;
        result.error = adapter_in_use_sentence(request.adapter, taken.owner);
        return nullptr;
    }
    // When no lock can be made the open still goes ahead, and the reason is passed back as a note.
    if (taken.state == adapter_lock_state::unavailable)
        result.lock_note = taken.reason;
    std::unique_ptr<capture_device> device = capture_open(request.adapter, result.error);
    if (!device)
        return nullptr;
    // Works on a copy so the caller's request is unchanged, and fills in adapter_link_down only
    // when the caller gave no check of its own.
    link_request with_state = request;
    if (!with_state.link_down)
        with_state.link_down = adapter_link_down;
    return make_link(std::move(device), with_state, std::move(taken.lock));
}

std::unique_ptr<device_link> device_link_open(const link_request& request, std::string& error) {
    link_open_result result;
    std::unique_ptr<device_link> link = device_link_open(request, result);
    // Only the error text is passed on; the in-use flag and the lock note of the fuller overload
    // are dropped.
    error = result.error;
    return link;
}

std::unique_ptr<device_link> device_link_open_device(std::unique_ptr<capture_device> device,
                                                     const link_request& request) {
    // No adapter lock is taken here, and the link-down check stays whatever the request holds,
    // possibly none.
    return make_link(std::move(device), request, nullptr);
}
