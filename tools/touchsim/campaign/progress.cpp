// progress.cpp - a campaign's progress line on a terminal.
#include "campaign/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace touchsim {
namespace {

// Draws a campaign's state over and over on one terminal line, then replaces it with a summary or
// wipes it. Whether standard error is a terminal is settled once at construction, and every
// drawing method does nothing otherwise. Update limits how often it draws and leaves the text to
// Line, which uses no object state.
const size_t kBarWidth = 24;
const std::chrono::milliseconds kRedraw(100);

// Whole seconds up to a minute, then minutes and seconds, then hours and minutes.
std::string Duration(double seconds) {
    // Rounded up, so 0.2 s left shows as "1 s" and 59.5 s as "1 min 00 s".
    const unsigned long long whole = static_cast<unsigned long long>(std::ceil(seconds));
    char text[48];
    if (whole < 60) std::snprintf(text, sizeof text, "%llu s", whole);
    else if (whole < 3600) std::snprintf(text, sizeof text, "%llu min %02llu s", whole / 60, whole % 60);
    else std::snprintf(text, sizeof text, "%llu h %02llu min", whole / 3600, whole / 60 % 60);
    return text;
}

}  // namespace

// `drawn_` starts one interval in the past so that the first Update draws at once. It is computed
// from `start_`, which must stay declared before it.
Progress::Progress(std::string command, size_t total, unsigned jobs)
    : command_(std::move(command)), total_(total), jobs_(jobs), shown_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()), drawn_(start_ - kRedraw) {}

double Progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::Line(const std::string& command, size_t done, size_t total, size_t failed,
                           double seconds) {
    // 120 of 480 runs fill 6 of the 24 places; a total of 0 shows a full bar. `done` must not
    // exceed `total`, or the count of dots would wrap.
    const size_t filled = total ? done * kBarWidth / total : kBarWidth;
    std::string line = command + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                       "] " + std::to_string(done) + "/" + std::to_string(total) + " runs, " +
                       std::to_string(failed) + " failed";
    // Without a finished run or elapsed time there is no rate to divide by.
    if (done == 0 || seconds <= 0) return line;
    const double rate = done / seconds;
    char text[64];
    std::snprintf(text, sizeof text, ", %.1f runs/s", rate);
    line += text;
    if (done < total) line += ", about " + Duration((total - done) / rate) + " left";
    return line;
}

void Progress::Update(size_t done, size_t failed) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < total_ && now - drawn_ < kRedraw) return;
    drawn_ = now;
    // The return goes back over the old line, and the erase sequence removes what a longer one
    // left at its end.
    std::fprintf(stderr, "\r%s\x1b[K", Line(command_, done, total_, failed, Seconds()).c_str());
    std::fflush(stderr);
}

void Progress::Finish(size_t failed) {
    if (!shown_) return;
    const double seconds = Seconds();
    std::fprintf(stderr, "\r\x1b[Ktouchsim %s: %zu runs in %.1f s (%.1f runs/s), %u at a time; %zu failed\n",
                 command_.c_str(), total_, seconds, seconds > 0 ? total_ / seconds : 0.0, jobs_, failed);
}

void Progress::Clear() {
    if (shown_) std::fprintf(stderr, "\r\x1b[K");
}

}  // namespace touchsim
