/*
 * Translates between the AviSynth+ C interface and the types the filters and kernels use. Host
 * flags become a set of instruction sets, and a clip's pixel type becomes a PlanarFormat. PlanesOf
 * then uses that format to decide which planes to read from a pair of frames and how to turn row
 * bytes into samples, so the format must be the one the frames were made with.
 */
#include "avisynth/avs_face.h"

namespace varkel::avs {

IsaSet IsasOfHostFlags(int cpu_flags) {
  IsaSet isas = kScalarIsa;
#if defined(__aarch64__) || defined(_M_ARM64)
  if (cpu_flags & AVS_CPUF_ARM_NEON) isas |= IsaBit(KernelIsa::kNeon);
#else
  if (cpu_flags & AVS_CPU_INTEGER_SSE) isas |= IsaBit(KernelIsa::kIsse);
  // Each flag is tested alone; none implies another. With no known flag set, the result is
  // kScalarIsa.
  if (cpu_flags & AVS_CPU_SSE2) isas |= IsaBit(KernelIsa::kSse2);
  if (cpu_flags & AVS_CPUF_AVX2) isas |= IsaBit(KernelIsa::kAvx2);
#endif
  return isas;
}

bool IsYuv420P8(const AVS_VideoInfo& vi) { return vi.pixel_type == AVS_CS_YV12 || vi.pixel_type == AVS_CS_I420; }

SourceFormat SourceFormatOf(const AVS_VideoInfo& vi, bool byte_operations) {
  return SourceFormat{vi.width, vi.height, IsYuv420P8(vi), byte_operations};
}

namespace {

// log2 of a subsampling code of pixel_type: 3 none, 0 by 2, 1 by 4.
int SubsamplingOf(unsigned code) { return code == 3 ? 0 : code == 0 ? 1 : code == 1 ? 2 : -1; }

}  // namespace

PlanarFormat PlanarFormatOf(int pixel_type) {
  const unsigned type = unsigned(pixel_type);
  const unsigned depth = (type & AVS_CS_SAMPLE_BITS_MASK) >> AVS_CS_SAMPLE_BITS_SHIFT;
  constexpr int kBitsOfCode[8] = {8, 16, 32, 0, 0, 10, 12, 14};
  // Depth code 5, for example, gives 10 bits, held as integers of 2 bytes; code 2 gives 32-bit
  // float of 4 bytes. Codes 3 and 4 give 0 bits.
  const int bits = kBitsOfCode[depth];
  const bool is_float = bits == 32;
  PlanarFormat format{is_float ? SampleKind::kFloat : SampleKind::kInteger, bits,
                      bits == 8 ? 1 : is_float ? 4 : 2, 0, 0, 0};
  const unsigned planar = unsigned(AVS_CS_PLANAR), yuv = AVS_CS_YUV, interleaved = AVS_CS_INTERLEAVED;
  // All three bits are compared, as gray differs from planar YUV only by the interleaved bit.
  // Packed YUV lacks the planar bit, so its plane count stays 0.
  if ((type & (planar | yuv | interleaved)) == (planar | yuv | interleaved)) {
    format.planes = 1;  // Y only
  } else if ((type & (planar | yuv | interleaved)) == (planar | yuv)) {
    format.planes = 3;
    format.sub_sampling_w = SubsamplingOf(type & AVS_CS_SUB_WIDTH_MASK);
    format.sub_sampling_h = SubsamplingOf((type & AVS_CS_SUB_HEIGHT_MASK) >> 8);
  }
  return format;
}

FramePlanes PlanesOf(const PlanarFormat& format, const AVS_VideoFrame* src, const AVS_VideoFrame* dst) {
  constexpr int kSelectors[kPlanes] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
  FramePlanes planes{};
  for (int plane = kPlaneY; plane < format.planes && plane < kPlanes; ++plane) {
    const int selector = kSelectors[plane];
    planes.source[plane] = SourcePlane{avs_get_read_ptr_p(src, selector), avs_get_pitch_p(src, selector)};
    // Pitches stay in bytes; only the row size is divided, so 1280 bytes of 16-bit samples become
    // 640.
    planes.output[plane] =
        OutputPlane{avs_get_write_ptr_p(dst, selector), avs_get_pitch_p(dst, selector),
                    avs_get_row_size_p(dst, selector) / format.bytes_per_sample, avs_get_height_p(dst, selector)};
  }
  return planes;
}

int ProgressiveImageType(int image_type) { return image_type & ~(AVS_IT_BFF | AVS_IT_TFF | AVS_IT_FIELDBASED); }

}  // namespace varkel::avs
