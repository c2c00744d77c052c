/*
 * Carries clip facts and frame memory from VapourSynth into the structures the filters take.
 * SourceFormatOf builds on IsYuv420P8 to describe a clip, and PlanesOf later gathers pointers,
 * strides and sizes for one frame request. ScaleRational stands apart and multiplies a fraction on
 * local copies. Nothing is kept between calls.
 */
#include "vapoursynth/vs_face.h"

#include <numeric>

namespace varkel::vs {

bool IsYuv420P8(const VideoFormat& format) {
  return format.colorFamily == cfYUV && format.sampleType == stInteger && format.bitsPerSample == 8 &&
         format.subSamplingW == 1 && format.subSamplingH == 1;
}

SourceFormat SourceFormatOf(const VideoInfo& vi, bool byte_operations) {
  const bool constant_size = vi.width > 0 && vi.height > 0;
  return SourceFormat{constant_size ? vi.width : 1, constant_size ? vi.height : 1, IsYuv420P8(vi.format),
                      byte_operations};
}

FramePlanes PlanesOf(const Api& api, const Frame* src, Frame* dst) {
  FramePlanes planes;
  for (int plane = kPlaneY; plane < kPlanes; ++plane) {
    planes.source[plane] = SourcePlane{api.getReadPtr(src, plane), int(api.getStride(src, plane))};
    planes.output[plane] = OutputPlane{api.getWritePtr(dst, plane), int(api.getStride(dst, plane)),
                                       api.getFrameWidth(dst, plane), api.getFrameHeight(dst, plane)};
  }
  return planes;
}

namespace {

void Reduce(int64_t& a, int64_t& b) {
  const int64_t divisor = std::gcd(a, b);
  // The gcd of 0 and 0 is 0, which this test also keeps out of the division.
  if (divisor > 1) a /= divisor, b /= divisor;
}

}  // namespace

bool ScaleRational(int64_t& num, int64_t& den, int64_t mul, int64_t div) {
  if (den == 0) return true;
  // Crosswise first, so that only a result that is itself too large fails.
  int64_t n = num, d = den;
  // 24000/1001 times 1001/1000 becomes 24/1 here, before anything is multiplied.
  Reduce(n, div);
  Reduce(mul, d);
  int64_t scaled_num, scaled_den;
  if (__builtin_mul_overflow(n, mul, &scaled_num) || __builtin_mul_overflow(d, div, &scaled_den)) return false;
  Reduce(scaled_num, scaled_den);
  num = scaled_num, den = scaled_den;
  return true;
}

}  // namespace varkel::vs
