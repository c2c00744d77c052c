// The sample aspect ratio that keeps a picture's display aspect ratio when
// its size changes: the y4m A tag varkel writes and the pixel-aspect-ratio
// of the element's caps come of the same arithmetic.
#pragma once

#include <cstdint>
#include <optional>

namespace varkel {

struct AspectRatio {
  uint64_t num = 0;
  uint64_t den = 0;
  bool operator==(const AspectRatio&) const = default;
};

// sar * (in_w * out_h) / (in_h * out_w) in lowest terms, or nullopt when a
// term of it passes `limit`, or when sar's denominator or a size is 0. A
// numerator of 0 gives 0/1. Reducing before multiplying keeps every exact
// result that fits, whatever the sizes of the terms on the way.
std::optional<AspectRatio> KeptSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w,
                                            uint64_t out_h, uint64_t limit);

// The same, except that a result past `limit` is brought within it by
// halving both terms together, which keeps the ratio close; for absurd
// sizes a term may then reach 0. {0, 0} when sar's denominator or a size
// is 0.
AspectRatio NearestSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h,
                                uint64_t limit);

}  // namespace varkel
