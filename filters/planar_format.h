// The planar formats the functions take beyond 8-bit 4:2:0, in no host's
// words: plain planes, a sample type, bytes per sample and the chroma
// planes' subsampling. Each face translates its host's description of a
// clip into a PlanarFormat and words the refusals in its host's terms.
#pragma once

#include "kernels/isa.h"
#include "kernels/row_kernels.h"
#include "kernels/sample_kernels.h"

namespace varkel {

enum class SampleKind { kInteger, kFloat };

struct PlanarFormat {
  SampleKind sample_kind;
  int bits_per_sample;   // 8 to 16 for integer samples, 32 for float
  int bytes_per_sample;  // 1, 2 or 4
  // log2 of how many luma samples share a chroma sample across and down;
  // 0 for gray.
  int sub_sampling_w, sub_sampling_h;
  int planes;  // 1: gray; 3: Y, U, V
};

constexpr PlanarFormat kYuv420P8{SampleKind::kInteger, 8, 1, 1, 1, 3};

// Whether the functions take the format: gray or three planes; integer
// samples of 8 to 16 bits (one byte for 8, two above) or 32-bit float; and
// 4:2:0, 4:2:2, 4:4:0, 4:4:4 or 4:1:1 chroma. 4:1:0, whose chroma has a
// quarter of the luma rows, has no chroma row per field row to keep.
bool TakesFormat(const PlanarFormat& format);

// Whether plane p's rows pair one to one with luma rows (luma itself, gray,
// and chroma not subsampled down), so that it takes the luma rule of a
// function; otherwise it has half the luma rows and takes the chroma rule.
constexpr bool RowsPairWithLuma(const PlanarFormat& format, int plane) {
  return plane == 0 || format.sub_sampling_h == 0;
}

// The smallest multiples of width and height that give whole planes in the
// output: a function that halves the width needs twice the chroma
// subsampling across, and every function takes one field's rows, so twice
// the subsampling down. 4x4 for 4:2:0 (2 across for SelectTopFields).
struct SizeMultiple {
  int width, height;
};
constexpr SizeMultiple WholePlaneMultiple(const PlanarFormat& format, bool halves_width) {
  return {1 << (format.sub_sampling_w + (halves_width ? 1 : 0)), 1 << (format.sub_sampling_h + 1)};
}

// The kernels of the format's sample type, chosen once per filter: exactly
// one member is set.
struct SampleKernels {
  const RowKernels* bytes = nullptr;
  const Row16Kernels* words = nullptr;
  const RowFloatKernels* floats = nullptr;
};
SampleKernels SelectSampleKernels(const PlanarFormat& format, IsaSet available);

}  // namespace varkel
