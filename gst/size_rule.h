// How one picture dimension passes through a script: each call divides
// the size it is given (rounding down) and may need it to be a multiple of
// some number. The element learns this from each call in turn, so that its
// caps offer only sizes the script takes.
#pragma once

#include <cstdint>
#include <vector>

namespace varkel::gst {

struct SizeRule {
  struct Stage {
    int divisor = 1;
    int multiple = 1;  // the size this call is given must be a multiple of it
  };
  std::vector<Stage> stages;

  int64_t Divisor() const;
  int64_t Output(int64_t input) const;
  // Every call takes the size it is given and the output is not empty.
  bool Accepts(int64_t input) const;
  // The smallest step whose every multiple passes every call (outputs of
  // 0 aside).
  int64_t Step() const;
  // The sizes the script takes that give `output`, ascending; at most
  // `limit` of them, the multiples of Step() alone when there are more.
  std::vector<int64_t> InputsFor(int64_t output, int limit = 64) const;
};

}  // namespace varkel::gst
