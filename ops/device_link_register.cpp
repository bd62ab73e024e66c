// A device link over the job's register protocol: one slave and one word at a time, on a port of
// its own. The operations run on it until the transfer engine takes its place.
#include <algorithm>
#include <cstring>

#include "capture_device.h"
#include "device_link.h"
#include "ecat_clock.h"
#include "ecat_context.h"
#include "ecat_frame.h"
#include "ecat_port.h"
#include "ecat_transaction.h"
#include "sii_range.h"
#include "sii_register.h"

namespace {

// Implements device_link by driving the EEPROM interface through single register reads and writes
// on an ecat_port. The link opens that port on its capture device and closes it when destroyed.
// Slaves are addressed by auto-increment position. count_slaves stores its broadcast count in
// slaves_found_, which context_ is built with alongside the port. Ranges and words are handled one
// after another, with the cancel flag checked before each range and before each word, and progress
// reported through the caller's callback. device_link_open here opens the capture device without
// taking any adapter lock.
constexpr int REGISTER_TIMEOUT_US = 6000;
constexpr uint16_t COMMAND_RELOAD = 0x0400;  // EEPROM Control/Status command 4
constexpr uint8_t CONFIGURATION_FORCE_ECAT = 0x02;
constexpr uint8_t CONFIGURATION_NO_PDI = 0x00;

// Auto-increment address for a 1-based position: position 1 gives 0, and position 3 gives 1 - 3 =
// -2, stored as 0xFFFE.
uint16_t slave_adp(int position) {
    return static_cast<uint16_t>(1 - position);
}

class register_link final : public device_link {
  public:
    register_link(std::unique_ptr<capture_device> device, const link_request& request)
        : context_{port_, slaves_found_}, bounds_(request.bounds), cancel_(request.cancel) {
        ecat_port_open_device(port_, std::move(device));
    }
    ~register_link() override { ecat_port_close(port_); }

    int count_slaves() override {
        uint8_t data[2] = {};
        // Each slave that handles the broadcast raises the working counter, so the counter is the
        // slave count; a non-positive result gives zero slaves.
        const int wkc = ecat_broadcast_read(port_, 0, 0x0000, sizeof data, data, 20000);
        slaves_found_ = wkc > 0 ? wkc : 0;
        return slaves_found_;
    }

    bool read_registers(int position, uint16_t address, uint8_t* data, uint16_t length) override {
        // A positive working counter means the addressed slave answered the read.
        return ecat_autoinc_read(port_, slave_adp(position), address, length, data,
                                 REGISTER_TIMEOUT_US) > 0;
    }

    bool reload_eeprom(int position) override {
        const uint16_t adp = slave_adp(position);
        uint16_t status = 0;
        // Waits for the interface to go idle both before and after the command; the second wait
        // leaves the final status that the error check reads.
        if (!sii_wait_idle(context_, adp, status, bounds_.busy_bound_ms * 1000))
            return false;
        // The command is sent low byte first.
        uint8_t command[2] = {COMMAND_RELOAD & 0xFF, COMMAND_RELOAD >> 8};
        if (ecat_autoinc_write(port_, adp, SII_REG_CONTROL_STATUS, 2, command,
                               REGISTER_TIMEOUT_US) <= 0)
            return false;
        if (!sii_wait_idle(context_, adp, status, bounds_.busy_bound_ms * 1000))
            return false;
        return (status & SII_STATUS_ERROR_BITS) == 0;
    }

    void read_ranges(std::vector<range_read>& reads, const transfer_progress& progress) override {
        for (size_t i = 0; i < reads.size(); ++i) {
            range_read& r = reads[i];
            // Reset up front, so a cancelled or failed range comes back as all 0xFF with nothing
            // read.
            r.bytes.assign(r.length, 0xFF);
            r.bytes_read = 0;
            r.fault = transfer_fault::none;
            if (cancelled()) {
                r.fault = transfer_fault::cancelled;
                continue;
            }
            // The buffer spans the whole readable range and is indexed by EEPROM byte address,
            // which is why the requested bytes are copied out from offset start.
            std::vector<uint8_t> buffer(SII_RANGE_LIMIT, 0xFF);
            sii_range_target target{buffer.data(), static_cast<int32_t>(buffer.size()), 0};
            if (!sii_read_range(context_, r.position, static_cast<int32_t>(r.start),
                                static_cast<int32_t>(r.length), target) ||
                target.failed_steps > 0) {
                r.fault = transfer_fault::silent;
                continue;
            }
            std::memcpy(r.bytes.data(), buffer.data() + r.start, r.length);
            r.bytes_read = r.length;
            // Progress is reported only for a range read in full; a failed range reports none.
            if (progress)
                progress(i, r.length, r.length);
        }
    }

    void write_words(std::vector<words_write>& writes, const transfer_progress& progress) override {
        for (size_t i = 0; i < writes.size(); ++i) {
            words_write& w = writes[i];
            w.written.assign(w.words.size(), 0);
            w.fault = transfer_fault::none;
            const uint16_t adp = slave_adp(w.position);
            const uint8_t force = CONFIGURATION_FORCE_ECAT;
            const uint8_t no_pdi = CONFIGURATION_NO_PDI;
            // Before the words, the configuration register is written with force-ECAT and then
            // no-PDI, in that order, handing the interface to EtherCAT.
            ecat_autoinc_write(port_, adp, SII_REG_CONFIGURATION, 1, &force, REGISTER_TIMEOUT_US);
            ecat_autoinc_write(port_, adp, SII_REG_CONFIGURATION, 1, &no_pdi, REGISTER_TIMEOUT_US);
            const auto total = static_cast<uint32_t>(w.words.size() * 2);
            for (size_t k = 0; k < w.words.size(); ++k) {
                if (cancelled()) {
                    w.fault = transfer_fault::cancelled;
                    break;
                }
                if (sii_write_word(context_, adp, w.words[k].address, w.words[k].value,
                                   bounds_.twr_bound_ms * 1000) == 1) {
                    w.written[k] = 1;
                } else if (w.fault == transfer_fault::none) {
                    w.fault = transfer_fault::not_acknowledged;
                }
                if (progress)
                    progress(i, static_cast<uint32_t>((k + 1) * 2), total);
            }
        }
    }

    double now_ms() override {
        return static_cast<double>(ecat_stamp_to_us(ecat_clock_now())) / 1000.0;
    }

  private:
    // A null cancel pointer means the work is never cancelled.
    bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    ecat_port port_;
    int32_t slaves_found_ = 0;
    ecat_context context_;
    link_bounds bounds_;
    const std::atomic<bool>* cancel_;
};

}  // namespace

std::unique_ptr<device_link> device_link_open(const link_request& request, std::string& error) {
    std::unique_ptr<capture_device> device = capture_open(request.adapter, error);
    if (!device)
        return nullptr;
    return device_link_open_device(std::move(device), request);
}

std::unique_ptr<device_link> device_link_open_device(std::unique_ptr<capture_device> device,
                                                     const link_request& request) {
    if (request.wrap_device)
        device = request.wrap_device(std::move(device));
    return std::make_unique<register_link>(std::move(device), request);
}
