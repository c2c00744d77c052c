// The VapourSynth face of the three functions: what it reads of a clip and
// writes into frames, apart from the entry point so that it can be checked
// on its own.
#pragma once

#include <cstdint>

#include "filters/frame_planes.h"
#include "vapoursynth/vs_interface.h"

namespace varkel::vs {

bool IsYuv420P8(const VideoFormat& format);

// The facts the checks read. A variable size is no multiple of 4 and a
// variable format is not 8-bit 4:2:0, so both are refused as such.
SourceFormat SourceFormatOf(const VideoInfo& vi, bool byte_operations);

// The planes of a request, Y, U and V, each with its own stride, row sizes
// and heights from the output frame.
FramePlanes PlanesOf(const Api& api, const Frame* src, Frame* dst);

// num/den times mul/div in lowest terms; false, changing nothing, when a
// term would not fit. A zero denominator is left alone.
bool ScaleRational(int64_t& num, int64_t& den, int64_t mul, int64_t div);

}  // namespace varkel::vs
