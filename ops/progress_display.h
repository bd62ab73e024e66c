// Progress of device commands: one line per slave on a terminal, redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// `header`: the SII header alone, read to learn how much more to read (or which image a slave
// takes); `backup`: the rest of the EEPROM beyond the image, read for the backup only.
enum class progress_stage : uint8_t { header, reading, backup, writing, verifying };

// The stage as the progress line and the windows name it ("reading").
const char* progress_stage_name(progress_stage stage);

struct slave_progress {
    int position = 0;
    progress_stage stage = progress_stage::reading;
    uint32_t done_bytes = 0;
    uint32_t total_bytes = 0;
    uint32_t words_written = 0;
};

// Where the operations report progress; the null sink (no display) is a nullptr.
class progress_sink {
  public:
    virtual ~progress_sink() = default;
    virtual void update(const slave_progress& progress) = 0;
    // The work is over: the display is cleared, so that the results follow it.
    virtual void finish() = 0;
};

// "slave 3  writing    42%  860/2048 bytes  430 words written" (words only while writing)
std::string progress_line(const slave_progress& progress);

// Draws on `stream` (a terminal): one line per slave in ring order, redrawn at most every
// `redraw_interval` and whenever a stage changes; cleared when the work is over.
class terminal_progress final : public progress_sink {
  public:
    explicit terminal_progress(std::FILE* stream, std::chrono::milliseconds redraw_interval =
                                                      std::chrono::milliseconds(100));
    void update(const slave_progress& progress) override;
    void finish() override;

  private:
    void draw();

    std::FILE* stream_;
    std::chrono::milliseconds redraw_interval_;
    std::chrono::steady_clock::time_point last_draw_{};
    std::vector<slave_progress> slaves_;
    size_t lines_drawn_ = 0;
};

// A terminal display on standard error when it is a terminal; nullptr otherwise.
std::unique_ptr<progress_sink> progress_on_stderr();
