// The progress line on standard error: frames done, of how many when
// known, frames per second, elapsed and remaining time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace varkel {

class Progress {
 public:
  Progress(bool enabled, std::optional<int64_t> total);
  // Redraws the line at most a few times a second.
  void Update(int64_t done);
  // Clears the line.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  std::optional<int64_t> total_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace varkel
