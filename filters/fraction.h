// Frame rates and sample aspects as unsigned fractions, with the two rules
// every face follows for them:
// - a result whose exact terms do not fit the host's field becomes the
//   nearest fraction that does (the caller learns that it was not exact);
// - an unknown sample aspect (0/0, or any zero denominator) is taken as
//   square where a function changes the picture's shape, so that players
//   still show the picture as they showed the input, and stays unknown
//   where the shape is kept.
#pragma once

#include <cstdint>
#include <optional>

namespace varkel {

struct Fraction {
  uint64_t num = 0;
  uint64_t den = 0;
  bool known() const { return num != 0 && den != 0; }
  bool operator==(const Fraction&) const = default;
};

// A sample aspect ratio, by the name its users know it.
using AspectRatio = Fraction;

// A result and whether it is the exact one.
struct FittedFraction {
  Fraction value;
  bool exact = true;
};

// The fraction p/q nearest n/d (d > 0) whose terms both fit `limit`, by
// continued fractions: the last convergent within the limit or the best
// semiconvergent after it. Distances are compared exactly, in 128 bits, on
// every target, which holds while limit * limit * max(n, d) fits them. A
// zero d gives 1/0.
void NearestBoundedFraction(uint64_t n, uint64_t d, uint64_t limit, uint64_t& p, uint64_t& q);

// rate * times in lowest terms, or the nearest fraction within `limit`
// when that does not fit. A zero denominator gives 1/0 (0/0 for a zero
// numerator): a rate with no divisor is kept as it is.
FittedFraction MultipliedRate(Fraction rate, uint64_t times, uint64_t limit);

// 2 * numerator / denominator, as MultipliedRate within 32 bits; false
// when the result is not the exact one.
bool DoubleFrameRate(unsigned& numerator, unsigned& denominator);

// sar * (in_w * out_h) / (in_h * out_w) in lowest terms, or nullopt when a
// term of it passes `limit`, or when sar's denominator or a size is 0. A
// numerator of 0 gives 0/1. Reducing before multiplying keeps every exact
// result that fits, whatever the sizes of the terms on the way.
std::optional<AspectRatio> KeptSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w,
                                            uint64_t out_h, uint64_t limit);

// f * mul / div in lowest terms, or nullopt when a term passes `limit` or
// f's denominator, mul or div is 0: a frame's duration at another rate.
std::optional<Fraction> ScaledFraction(Fraction f, uint64_t mul, uint64_t div, uint64_t limit);

// KeptSampleAspect with a result past `limit` brought to the nearest fraction
// within it. {0, 0} when sar's denominator or a size is 0.
AspectRatio NearestSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h,
                                uint64_t limit);

// The sample aspect of a picture of in_w x in_h resized to out_w x out_h,
// with both rules of this file: unknown stays unknown (0/0) on a picture of
// the same shape and is taken as square on any other; past `limit`, the
// nearest fraction within it. 0/0 for a size of 0.
FittedFraction DisplayKeepingAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h,
                                    uint64_t limit);

}  // namespace varkel
