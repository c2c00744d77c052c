/*
 * Translates the VapourSynth interface's clip and frame descriptions into the types the filters
 * work on. At filter creation a clip's format becomes a PlanarFormat to check, and a refusal takes
 * its wording from the format's name and the nearest convertible format. For each frame, PlanesOf
 * gathers the plane pointers and strides the kernel call needs. No state is kept between calls.
 */
#include "vapoursynth/vs_face.h"

namespace varkel::vs {

// VapourSynth marks a varying size with zero dimensions and a varying format with cfUndefined.
bool IsConstantFormatAndSize(const VideoInfo& vi) {
  return vi.width > 0 && vi.height > 0 && vi.format.colorFamily != cfUndefined;
}

PlanarFormat PlanarFormatOf(const VideoFormat& format) {
  const bool planar_yuv_or_gray = format.colorFamily == cfYUV || format.colorFamily == cfGray;
  // RGB keeps its sample fields but reports 0 planes, which sets it apart from YUV 4:4:4 of equal
  // depth.
  return PlanarFormat{format.sampleType == stFloat ? SampleKind::kFloat : SampleKind::kInteger,
                      format.bitsPerSample,
                      format.bytesPerSample,
                      format.subSamplingW,
                      format.subSamplingH,
                      planar_yuv_or_gray ? format.numPlanes : 0};
}

VideoFormat NearestTakenFormat(const VideoFormat& format) {
  VideoFormat taken = format;
  if (format.colorFamily == cfRGB) taken.colorFamily = cfYUV;
  if (taken.colorFamily == cfYUV) {
    // Shifts are log2, so 2x0 (4:1:1) stays while 2x2 becomes 1x1.
    const bool takes_subsampling = (taken.subSamplingW <= 1 && taken.subSamplingH <= 1) ||
                                   (taken.subSamplingW == 2 && taken.subSamplingH == 0);
    if (!takes_subsampling) taken.subSamplingW = taken.subSamplingH = 1;
  }
  if (taken.sampleType == stFloat) taken.bitsPerSample = 32;
  else if (taken.bitsPerSample > 16) taken.bitsPerSample = 16;
  // Derived after the depth is settled: 32-bit integer drops to 16 bits and 2 bytes, half float
  // grows to 4.
  taken.bytesPerSample = taken.sampleType == stFloat ? 4 : taken.bitsPerSample > 8 ? 2 : 1;
  taken.numPlanes = taken.colorFamily == cfGray ? 1 : 3;
  return taken;
}

std::string FormatName(const Api& api, const VideoFormat& format) {
  // The API requires room for 32 characters.
  char name[32] = {};
  if (api.getVideoFormatName(&format, name) && name[0]) return name;
  return "a format of colour family " + std::to_string(format.colorFamily) + ", sample type " +
         std::to_string(format.sampleType) + ", " + std::to_string(format.bitsPerSample) + " bits, subsampling " +
         std::to_string(format.subSamplingW) + "x" + std::to_string(format.subSamplingH);
}

FramePlanes PlanesOf(const Api& api, int planes, const Frame* src, Frame* dst) {
  FramePlanes result{};
  // Gray fills only plane 0; the other entries stay zeroed.
  for (int plane = 0; plane < planes && plane < kPlanes; ++plane) {
    result.source[plane] = SourcePlane{api.getReadPtr(src, plane), int(api.getStride(src, plane))};
    result.output[plane] = OutputPlane{api.getWritePtr(dst, plane), int(api.getStride(dst, plane)),
                                       api.getFrameWidth(dst, plane), api.getFrameHeight(dst, plane)};
  }
  return result;
}

}  // namespace varkel::vs
