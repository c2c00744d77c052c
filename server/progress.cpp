/*
 * Times a run with a steady clock from construction and reports on standard error. Update records
 * the count and, when enough time has passed, prints a line, while Finish wipes what a terminal
 * still shows. Summary builds the closing text from the same start time and prints nothing itself.
 */
#include "server/progress.h"

#include <cstdio>
#include <string>

namespace varkel {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr auto kLogInterval = std::chrono::seconds(1);

std::string ClockTime(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 shows as 1:00 and not 0:60; 3725 shows
  // as 1:02:05.
  const long total = long(seconds + 0.5);
  char text[32];
  if (total >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace

Progress::Progress(bool enabled, std::optional<int64_t> total, bool on_terminal)
    : enabled_(enabled), on_terminal_(on_terminal), total_(total), start_(Clock::now()), last_draw_(start_) {}

void Progress::Update(int64_t done) {
  // Stored ahead of both early returns, so made() is right even when progress is off or a redraw
  // is skipped.
  done_ = done;
  if (!enabled_) return;
  const auto now = Clock::now();
  // last_draw_ begins at the start time, so a run shorter than one interval prints no progress
  // line.
  if (now - last_draw_ < (on_terminal_ ? kRedrawInterval : kLogInterval)) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double fps = elapsed > 0 ? double(done) / elapsed : 0.0;
  std::string line = "frame ";
  line += std::to_string(done);
  if (total_) {
    line += '/';
    line += std::to_string(*total_);
  }
  char rate[32];
  std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
  line += rate;
  line += "  elapsed " + ClockTime(elapsed);
  // Assumes the average rate so far holds: 100 of 300 frames in 5 s is 20 fps, leaving 200 / 20 =
  // 10 s. The rate is zero until a frame is done, and must not be divided by.
  if (total_ && fps > 0) line += "  remaining " + ClockTime(double(*total_ - done) / fps);
  if (!on_terminal_) {
    std::fprintf(stderr, "varkel: %s\n", line.c_str());
    return;
  }
  // Erasing to the end of the line removes the tail of a longer earlier line.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

std::string Progress::Summary(int64_t written, unsigned fps_num, unsigned fps_den) const {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  char text[160];
  const std::string took = elapsed < 60 ? "" : ClockTime(elapsed);
  if (took.empty())
    std::snprintf(text, sizeof text, "%lld frame%s in %.2f s", (long long)written, written == 1 ? "" : "s", elapsed);
  else
    std::snprintf(text, sizeof text, "%lld frame%s in %s", (long long)written, written == 1 ? "" : "s", took.c_str());
  std::string line = text;
  if (elapsed <= 0) return line;
  std::snprintf(text, sizeof text, ": %.1f fps", double(written) / elapsed);
  line += text;
  if (fps_num != 0 && fps_den != 0) {
    // 120 frames at 30000/1001 last 4.004 s; made in 2.002 s, that is 2.00x.
    const double seconds_of_video = double(written) * fps_den / fps_num;
    std::snprintf(text, sizeof text, ", %.2fx real time", seconds_of_video / elapsed);
    line += text;
  }
  return line;
}

void Progress::Finish() {
  // drawn_ is set on a terminal alone, so logs get no escape codes, and the destructor's repeated
  // call does nothing.
  if (!drawn_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace varkel
