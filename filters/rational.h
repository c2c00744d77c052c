// Exact arithmetic on unsigned fractions whose terms are 64-bit.
#pragma once

#include <cstdint>

namespace varkel {

// The fraction p/q nearest n/d (d > 0) whose terms both fit `limit`, by
// continued fractions: the last convergent within the limit or the best
// semiconvergent after it. Distances are compared exactly, in 128 bits, on
// every target, which holds while limit * limit * max(n, d) fits them. A
// zero d gives 1/0.
void NearestBoundedFraction(uint64_t n, uint64_t d, uint64_t limit, uint64_t& p, uint64_t& q);

}  // namespace varkel
