// `quorvel write --adapter NAME FILE`: the programming job on slave 1, its log streamed to stdout.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "capture_device.h"
#include "commands.h"
#include "image_store.h"
#include "progress_display.h"
#include "sim_backend.h"
#include "sim_setup.h"
#include "programming_job.h"

namespace {

// Exit statuses of `write`, one per ending of the job.
constexpr int EXIT_VERIFIED = 0;
constexpr int EXIT_VERIFY_FAILED = 1;
constexpr int EXIT_FILE_NOT_READ = 2;
constexpr int EXIT_NO_SLAVES = 3;
constexpr int EXIT_ADAPTER_NOT_OPENED = 4;
constexpr int EXIT_SOFTWARE = 70;  // a job already running: cannot happen in this process

// The log control of the command line: standard output shows what each update adds to the text,
// each "\r\n" as "\n", and is flushed so that a pipe sees the job's progress as it goes.
class stdout_log_control final : public log_control {
  public:
    // `progress`: where the stages' progress is drawn (standard error on a terminal), or null.
    explicit stdout_log_control(std::unique_ptr<progress_sink> progress)
        : progress_(std::move(progress)) {}

    bool shows_progress() const override { return progress_ != nullptr; }

    void show_progress(job_stage stage, int32_t done_bytes, int32_t total_bytes) override {
        slave_progress p;
        p.position = 1;  // the job's slave
        p.stage = stage == job_stage::writing ? progress_stage::writing : progress_stage::reading;
        p.done_bytes = static_cast<uint32_t>(std::max(done_bytes, 0));
        p.total_bytes = static_cast<uint32_t>(std::max(total_bytes, 0));
        p.words_written = stage == job_stage::writing ? p.done_bytes / 2 : 0;
        progress_->update(p);
    }

    void set_text(const std::string& text) override {
        // The progress lines go before the log grows, so that both stay readable on a terminal.
        if (progress_)
            progress_->finish();
        // A text that does not continue the one shown (a new job's first message) starts over.
        if (text.compare(0, shown_.size(), shown_) != 0) {
            if (!shown_.empty())
                std::fputc('\n', stdout);
            shown_.clear();
        }
        size_t position = shown_.size();
        // A "\r" at the very end may be the first half of a "\r\n" still to come: hold it back.
        size_t end = text.size();
        if (end > position && text[end - 1] == '\r')
            --end;
        for (; position < end; ++position) {
            const char c = text[position];
            if (c == '\r' && position + 1 < text.size() && text[position + 1] == '\n')
                continue;
            std::fputc(c, stdout);
        }
        shown_.assign(text, 0, end);
        std::fflush(stdout);
    }

    void pump_pending_messages() override {}

    // The newline after the log's last text.
    void finish() {
        if (progress_)
            progress_->finish();
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }

  private:
    std::string shown_;  // the part of the log text already printed
    std::unique_ptr<progress_sink> progress_;
};

int exit_status(job_outcome outcome) {
    switch (outcome) {
        case job_outcome::verified:
            return EXIT_VERIFIED;
        case job_outcome::verify_failed:
            return EXIT_VERIFY_FAILED;
        case job_outcome::file_not_read:
            return EXIT_FILE_NOT_READ;
        case job_outcome::no_slaves:
            return EXIT_NO_SLAVES;
        case job_outcome::adapter_not_opened:
            return EXIT_ADAPTER_NOT_OPENED;
        case job_outcome::refused:
            break;
    }
    return EXIT_SOFTWARE;
}

struct write_arguments {
    std::string adapter;
    std::string file;
};

}  // namespace

void register_write_command(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<write_arguments>();
    CLI::App* command = app.add_subcommand(
        "write", "Write an EEPROM image into slave 1, read it back and verify it");
    command
        ->add_option("--adapter", arguments->adapter,
                     "Adapter to use: a capture device name, or sim / sim:OPTIONS")
        ->required();
    command->add_option("FILE", arguments->file, "The EEPROM image (*.bin)")->required();
    command->callback([arguments, &exit_code] {
        // Like the window, which runs a job only with both an adapter and a file.
        if (arguments->adapter.empty() || arguments->file.empty()) {
            std::fprintf(stderr, "quorvel write: --adapter and FILE must not be empty\n");
            exit_code = QUORVEL_EXIT_USAGE;
            return;
        }
        // A simulated adapter with a bad option is a usage error, as in every command: named,
        // with the options there are, and no job runs.
        std::string sim_error;
        if (sim_adapter_name(arguments->adapter) &&
            !sim_check_adapter_name(arguments->adapter, sim_error)) {
            std::fprintf(stderr, "quorvel write: %s\n", sim_error.c_str());
            exit_code = QUORVEL_EXIT_USAGE;
            return;
        }
        // A file the job could not read is said before the adapter is opened, with the reason;
        // the job runs unchanged on a readable one.
        std::string reason;
        if (!image_file_readable(arguments->file.c_str(), reason)) {
            std::fprintf(stderr, "quorvel write: cannot read %s: %s\n", arguments->file.c_str(),
                         reason.c_str());
            exit_code = EXIT_FILE_NOT_READ;
            return;
        }
        // A machine without its capture library (Windows without Npcap) is told why and where
        // to get it; the job then ends as for any adapter that cannot be opened.
        std::string library_error;
        if (!sim_adapter_name(arguments->adapter) && !capture_library_available(library_error))
            std::fprintf(stderr, "quorvel write: %s\n", library_error.c_str());
        stdout_log_control log(progress_on_stderr());
        job_outcome outcome = job_outcome::refused;
        job_adapter_use adapter_use;
        adapter_use.program = "quorvel write";
        run_programming_job(arguments->adapter.c_str(), arguments->file.c_str(), log, outcome,
                            adapter_use);
        log.finish();
        exit_code = exit_status(outcome);
        // The log said the adapter could not be opened; this says why.
        if (!adapter_use.in_use.empty())
            std::fprintf(stderr, "quorvel write: %s\n", adapter_use.in_use.c_str());
        print_adapter_lock_note("write", arguments->adapter, adapter_use.lock_note);
        // The simulated segment's save= or saveall= failed when the job closed it: the EEPROM
        // written is lost, and the command does not end as if it were kept.
        const std::string& close_error = programming_job_close_error();
        if (!close_error.empty()) {
            std::fprintf(stderr, "quorvel write: %s\n", close_error.c_str());
            if (exit_code == EXIT_VERIFIED)
                exit_code = EXIT_VERIFY_FAILED;
        }
    });
}
