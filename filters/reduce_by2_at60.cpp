#include "reduce_by2_at60.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

namespace varkel {

ReduceBy2At60Filter::ReduceBy2At60Filter(const PClip& clip, IScriptEnvironment* env, int field_order)
    : FieldFilter(clip, env), field_order(field_order) {
  if (!vi.IsYV12()) env->ThrowError("VarkelReduceBy2At60: Supports YV12 color formats only");
  if (!integer_sse) env->ThrowError("VarkelReduceBy2At60: Only SSEMMX CPU's currently supported");
  const int64_t doubled_frames = 2 * int64_t(vi.num_frames);
  if (doubled_frames > std::numeric_limits<int>::max() || doubled_frames < std::numeric_limits<int>::min())
    env->ThrowError("VarkelReduceBy2At60: a clip of %d frames is too long to double", vi.num_frames);
  vi.num_frames = int(doubled_frames);
  DoubleFrameRate(vi.fps_numerator, vi.fps_denominator);
  vi.width /= 2;
  vi.height /= 2;
}

PVideoFrame VARKEL_STDCALL ReduceBy2At60Filter::GetFrame(int n, IScriptEnvironment* env) {
  const auto plane =
      n % 2 == field_order ? &ReduceBy2At60Filter::BottomFieldPlane : &ReduceBy2At60Filter::TopFieldPlane;
  return ServeFrame<ReduceBy2At60Filter>(n / 2, env, plane, plane);
}

void ReduceBy2At60Filter::TopFieldPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                                        uint8_t* dstp, int height) const {
  if (height <= 0) return;
  if (height > 1)
    ReduceBlendRows(src_pitch, dst_pitch, row_size, srcp, srcp + 2 * ptrdiff_t(src_pitch), dstp, height - 1);
  ReduceRow(row_size, srcp + ptrdiff_t(2 * height - 2) * src_pitch, dstp + ptrdiff_t(height - 1) * dst_pitch);
}

void ReduceBy2At60Filter::BottomFieldPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                                           uint8_t* dstp, int height) const {
  if (height <= 0) return;
  ReduceRow(row_size, srcp + src_pitch, dstp);
  if (height > 1)
    ReduceBlendRows(src_pitch, dst_pitch, row_size, srcp + 3 * ptrdiff_t(src_pitch), srcp + src_pitch,
                    dstp + dst_pitch, height - 1);
}

void ReduceBy2At60Filter::ReduceRow(int row_size, const uint8_t* src, uint8_t* dst) const {
  kernels->reduce_row(src, dst, row_size);
}

void ReduceBy2At60Filter::ReduceBlendRows(int src_pitch, int dst_pitch, int row_size, const uint8_t* near,
                                          const uint8_t* far, uint8_t* dst, int count) const {
  BlendRowPairs(kernels->reduce_blend31_row, src_pitch, dst_pitch, row_size, near, far, dst, count);
}

namespace {

// An unsigned 128-bit integer, enough for the products below; 32-bit
// targets have no native one.
struct Wide {
  uint64_t high, low;
  friend auto operator<=>(const Wide&, const Wide&) = default;
};

Wide Multiply(uint64_t a, uint64_t b) {
  const uint64_t a0 = uint32_t(a), a1 = a >> 32, b0 = uint32_t(b), b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + uint32_t(p01) + uint32_t(p10);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | uint32_t(p00)};
}

// Only for products that fit 128 bits.
Wide Multiply(Wide a, uint64_t b) {
  Wide product = Multiply(a.low, b);
  product.high += a.high * b;
  return product;
}

Wide Distance(Wide a, Wide b) {
  if (a < b) std::swap(a, b);
  return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}

// |p/q - n/d| < |r/s - n/d|, compared exactly.
bool Closer(uint64_t p, uint64_t q, uint64_t r, uint64_t s, uint64_t n, uint64_t d) {
  auto distance = [&](uint64_t a, uint64_t b, uint64_t other_b) {  // |a/b - n/d| * b * d * other_b
    return Multiply(Distance(Multiply(a, d), Multiply(n, b)), other_b);
  };
  return distance(p, q, s) < distance(r, s, q);
}

// The fraction nearest n/d whose terms both fit `limit`, by continued
// fractions: the last convergent within the limit or the best
// semiconvergent after it.
void NearestBoundedFraction(uint64_t n, uint64_t d, uint64_t limit, uint64_t& p, uint64_t& q) {
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  uint64_t x = n, y = d;
  while (y != 0) {
    const uint64_t a = x / y;
    const uint64_t room_p = (limit - p0) / p1;
    const uint64_t room_q = q1 == 0 ? a : (limit - q0) / q1;
    if (a > room_p || a > room_q) {
      const uint64_t k = std::min(room_p, room_q);
      const uint64_t sp = p0 + k * p1, sq = q0 + k * q1;
      if (sq != 0 && Closer(sp, sq, p1, q1, n, d)) p1 = sp, q1 = sq;
      break;
    }
    const uint64_t p2 = p0 + a * p1, q2 = q0 + a * q1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const uint64_t r = x - a * y;
    x = y, y = r;
  }
  p = p1, q = q1;
}

}  // namespace

void DoubleFrameRate(unsigned& numerator, unsigned& denominator) {
  const uint64_t n = 2 * uint64_t(numerator);
  const uint64_t d = denominator;
  if (d == 0) {
    if (n != 0) numerator = 1;  // 0/0 has no divisor and stays as it is
    return;
  }
  const uint64_t divisor = std::gcd(n, d);
  uint64_t p = n / divisor, q = d / divisor;
  constexpr uint64_t kLimit = std::numeric_limits<unsigned>::max();
  if (p > kLimit) NearestBoundedFraction(p, q, kLimit, p, q);
  numerator = unsigned(p);
  denominator = unsigned(q);
}

AVSValue CreateReduceBy2At60(AVSValue args, void*, IScriptEnvironment* env) {
  return CreateFilter<ReduceBy2At60Filter>(args, env, args[1].AsInt());
}

}  // namespace varkel
