#include "runtime/sample_ratio.h"

#include <numeric>

namespace varkel {

namespace {

// The factors of the result's numerator and denominator, each pair coprime:
// a prime that divides both products divides a factor of each, so once
// every pair is coprime the products are too.
struct Factors {
  uint64_t num[3];
  uint64_t den[3];
};

Factors CoprimeFactors(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h) {
  Factors f{{sar.num, in_w, out_h}, {sar.den, in_h, out_w}};
  for (uint64_t& x : f.num)
    for (uint64_t& y : f.den) {
      const uint64_t divisor = std::gcd(x, y);
      x /= divisor, y /= divisor;
    }
  return f;
}

std::optional<AspectRatio> ExactProduct(const Factors& f) {
  AspectRatio product{1, 1};
  for (int i = 0; i < 3; ++i)
    if (__builtin_mul_overflow(product.num, f.num[i], &product.num) ||
        __builtin_mul_overflow(product.den, f.den[i], &product.den))
      return std::nullopt;
  return product;
}

bool Computable(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h) {
  return sar.den != 0 && in_w != 0 && in_h != 0 && out_w != 0 && out_h != 0;
}

}  // namespace

std::optional<AspectRatio> KeptSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w,
                                            uint64_t out_h, uint64_t limit) {
  if (!Computable(sar, in_w, in_h, out_w, out_h)) return std::nullopt;
  const auto exact = ExactProduct(CoprimeFactors(sar, in_w, in_h, out_w, out_h));
  if (!exact || exact->num > limit || exact->den > limit) return std::nullopt;
  return exact;
}

AspectRatio NearestSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h,
                                uint64_t limit) {
  if (!Computable(sar, in_w, in_h, out_w, out_h)) return AspectRatio{};
  const Factors f = CoprimeFactors(sar, in_w, in_h, out_w, out_h);
  AspectRatio result;
  if (const auto exact = ExactProduct(f)) {
    result = *exact;
  } else {
    // Past 64 bits the terms are halved in a wider type until they come
    // near the limit.
    const long double bound = static_cast<long double>(limit) + 1;
    long double wide_num = 1, wide_den = 1;
    for (int i = 0; i < 3; ++i) wide_num *= f.num[i], wide_den *= f.den[i];
    while (wide_num > bound || wide_den > bound) wide_num /= 2, wide_den /= 2;
    result = AspectRatio{uint64_t(wide_num), uint64_t(wide_den)};
  }
  while (result.num > limit || result.den > limit) result.num >>= 1, result.den >>= 1;
  return result;
}

}  // namespace varkel
