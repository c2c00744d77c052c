// The AviSynth+ C face of the three functions: what it reads of a clip and
// of the host, and writes into frames, apart from the entry points so that
// it can be checked on its own.
#pragma once

#include "avisynth/avs_interface.h"
#include "filters/frame_planes.h"
#include "filters/planar_format.h"
#include "kernels/isa.h"

namespace varkel::avs {

// The host's CPU flags in the kernels' words. The same bit means different
// things on different processors: 0x01 is NEON to an AArch64 host, 0x08
// integer SSE to an x86 one.
IsaSet IsasOfHostFlags(int cpu_flags);

// 8-bit 4:2:0 in either plane order.
bool IsYuv420P8(const AVS_VideoInfo& vi);

// The facts the module's checks read.
SourceFormat SourceFormatOf(const AVS_VideoInfo& vi, bool byte_operations);

// A pixel type in the functions' words: planar YUV (without alpha) and
// gray by their bits; anything else has no planes (TakesFormat refuses it).
PlanarFormat PlanarFormatOf(int pixel_type);

// The planes of a request, Y, U and V (Y alone for gray), each pitch from
// its own frame, row sizes (in samples) and heights from the output frame.
FramePlanes PlanesOf(const PlanarFormat& format, const AVS_VideoFrame* src, const AVS_VideoFrame* dst);

// An output without fields: no field order and not separated fields; the
// audio bits above stay.
int ProgressiveImageType(int image_type);

}  // namespace varkel::avs
