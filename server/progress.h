// Progress on standard error: frames done, of how many when known, frames
// per second, elapsed and remaining time. On a terminal it is one line
// redrawn in place; elsewhere (a log file) a plain line now and then.
#pragma once

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>

namespace varkel {

class Progress {
 public:
  Progress(bool enabled, std::optional<int64_t> total, bool on_terminal = true);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the line, so that a message after it starts a line of its own.
  ~Progress() { Finish(); }
  // Redraws the line at most a few times a second.
  void Update(int64_t done);
  // Clears the line.
  void Finish();
  // Frames made so far, written or still held for a batch write; cheap
  // enough to call for every frame.
  void Made(int64_t frames) { made_ = std::max(made_, frames); }
  // "120 frames in 2.07 s: 57.9 fps, 0.97x real time" for `written` frames
  // of a clip at fps_num/fps_den (real time left out when that is unknown).
  std::string Summary(int64_t written, unsigned fps_num, unsigned fps_den) const;
  // The frames made or written, whichever is more.
  int64_t made() const { return std::max(made_, done_); }
  // The frames written, as last updated.
  int64_t written() const { return done_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool on_terminal_;
  bool drawn_ = false;
  int64_t done_ = 0;
  int64_t made_ = 0;
  std::optional<int64_t> total_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace varkel
