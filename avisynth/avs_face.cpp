#include "avisynth/avs_face.h"

#include <numeric>

namespace varkel::avs {

IsaSet IsasOfHostFlags(int cpu_flags) {
  IsaSet isas = kScalarIsa;
#if defined(__aarch64__) || defined(_M_ARM64)
  if (cpu_flags & AVS_CPUF_ARM_NEON) isas |= IsaBit(KernelIsa::kNeon);
#else
  if (cpu_flags & AVS_CPU_INTEGER_SSE) isas |= IsaBit(KernelIsa::kIsse);
  if (cpu_flags & AVS_CPU_SSE2) isas |= IsaBit(KernelIsa::kSse2);
  if (cpu_flags & AVS_CPUF_AVX2) isas |= IsaBit(KernelIsa::kAvx2);
#endif
  return isas;
}

bool IsYuv420P8(const AVS_VideoInfo& vi) { return vi.pixel_type == AVS_CS_YV12 || vi.pixel_type == AVS_CS_I420; }

SourceFormat SourceFormatOf(const AVS_VideoInfo& vi, bool byte_operations) {
  return SourceFormat{vi.width, vi.height, IsYuv420P8(vi), byte_operations};
}

FramePlanes PlanesOf(const AVS_VideoFrame* src, const AVS_VideoFrame* dst) {
  constexpr int kSelectors[kPlanes] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
  FramePlanes planes;
  for (int plane = kPlaneY; plane < kPlanes; ++plane) {
    const int selector = kSelectors[plane];
    planes.source[plane] = SourcePlane{avs_get_read_ptr_p(src, selector), avs_get_pitch_p(src, selector)};
    planes.output[plane] = OutputPlane{avs_get_write_ptr_p(dst, selector), avs_get_pitch_p(dst, selector),
                                       avs_get_row_size_p(dst, selector), avs_get_height_p(dst, selector)};
  }
  return planes;
}

int ProgressiveImageType(int image_type) { return image_type & ~(AVS_IT_BFF | AVS_IT_TFF | AVS_IT_FIELDBASED); }

namespace {

void Reduce(int64_t& a, int64_t& b) {
  const int64_t divisor = std::gcd(a, b);
  if (divisor > 1) a /= divisor, b /= divisor;
}

}  // namespace

bool ScaleRational(int64_t& num, int64_t& den, int64_t mul, int64_t div) {
  if (den == 0) return true;
  // Crosswise first, so that only a result that is itself too large fails.
  int64_t n = num, d = den;
  Reduce(n, div);
  Reduce(mul, d);
  int64_t scaled_num, scaled_den;
  if (__builtin_mul_overflow(n, mul, &scaled_num) || __builtin_mul_overflow(d, div, &scaled_den)) return false;
  Reduce(scaled_num, scaled_den);
  num = scaled_num, den = scaled_den;
  return true;
}

}  // namespace varkel::avs
