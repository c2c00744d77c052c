// Progress on standard error: frames done, of how many when known, frames
// per second, elapsed and remaining time. On a terminal it is one line
// redrawn in place; elsewhere (a log file) a plain line now and then.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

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
  // The frames done at the last update.
  int64_t done() const { return done_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool on_terminal_;
  bool drawn_ = false;
  int64_t done_ = 0;
  std::optional<int64_t> total_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace varkel
