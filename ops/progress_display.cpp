// The terminal progress display: ANSI cursor-up and erase-line to redraw the slaves' lines.
#include "progress_display.h"

#include <algorithm>

#include "platform_console.h"

// The switch names every enumerator, so the empty string after it is reached only by a value
// outside the enum.
const char* progress_stage_name(progress_stage stage) {
    switch (stage) {
        case progress_stage::header:
            return "header";
        case progress_stage::reading:
            return "reading";
        case progress_stage::backup:
            return "backup";
        case progress_stage::writing:
            return "writing";
        case progress_stage::verifying:
            return "verifying";
    }
    return "";
}

std::string progress_line(const slave_progress& p) {
    // Zero total bytes shows as 100%. The product is taken in 64 bits so that done_bytes * 100
    // cannot overflow, and the division truncates: 860 of 2048 gives 86000 / 2048 = 41.
    const unsigned percent =
        p.total_bytes == 0 ? 100u
                           : static_cast<unsigned>(uint64_t{p.done_bytes} * 100 / p.total_bytes);
    // snprintf cuts a longer line to 127 characters rather than overrunning the buffer.
    char line[128];
    std::snprintf(line, sizeof line, "slave %d  %-9s %3u%%  %u/%u bytes", p.position,
                  progress_stage_name(p.stage), percent, p.done_bytes, p.total_bytes);
    std::string text = line;
    // Only the writing stage writes words.
    if (p.stage == progress_stage::writing)
        text += "  " + std::to_string(p.words_written) + (p.words_written == 1 ? " word" : " words") +
                " written";
    return text;
}

terminal_progress::terminal_progress(std::FILE* stream, std::chrono::milliseconds redraw_interval)
    : stream_(stream), redraw_interval_(redraw_interval) {}

void terminal_progress::update(const slave_progress& progress) {
    // True by default so that a slave seen for the first time always forces a redraw, adding its
    // line at once.
    bool stage_changed = true;
    bool found = false;
    for (slave_progress& s : slaves_) {
        if (s.position == progress.position) {
            stage_changed = s.stage != progress.stage;
            s = progress;
            found = true;
            break;
        }
    }
    if (!found) {
        // Ring order, each slave in a fixed place, whatever order they first report in.
        const auto at = std::find_if(slaves_.begin(), slaves_.end(), [&](const slave_progress& s) {
            return s.position > progress.position;
        });
        slaves_.insert(at, progress);
    }
    const auto now = std::chrono::steady_clock::now();
    // Between stage changes, redraws are throttled to one per redraw_interval_. last_draw_ is only
    // moved when a draw happens.
    if (stage_changed || now - last_draw_ >= redraw_interval_) {
        last_draw_ = now;
        draw();
    }
}

void terminal_progress::finish() {
    // The results follow on standard output: the progress lines are cleared, not left between.
    if (lines_drawn_ > 0) {
        // Moves up to the first drawn line and erases from there to the end of the screen. A later
        // draw then starts fresh because lines_drawn_ is reset.
        std::fprintf(stream_, "\x1b[%zuA\x1b[J", lines_drawn_);
        std::fflush(stream_);
    }
    lines_drawn_ = 0;
    slaves_.clear();
}

void terminal_progress::draw() {
    // Each drawn line ends in a newline, so the cursor sits just below the last one. Moving up
    // lines_drawn_ lines returns to the first. A slave added since the last draw gets a new line
    // below.
    if (lines_drawn_ > 0)
        std::fprintf(stream_, "\x1b[%zuA", lines_drawn_);  // back to the first line
    for (const slave_progress& s : slaves_)
        std::fprintf(stream_, "\r\x1b[K%s\n", progress_line(s).c_str());
    lines_drawn_ = slaves_.size();
    std::fflush(stream_);
}

std::unique_ptr<progress_sink> progress_on_stderr() {
    // The escape codes go only to a terminal. Callers treat the nullptr as the null sink and show
    // nothing.
    if (!platform_stderr_is_terminal())
        return nullptr;
    return std::make_unique<terminal_progress>(stderr);
}
