// The VapourSynth face of the three functions: what it reads of a clip and
// writes into frames, and how it words a refusal, apart from the entry
// point so that it can be checked on its own.
#pragma once

#include <cstdint>
#include <string>

#include "filters/frame_planes.h"
#include "filters/planar_format.h"
#include "vapoursynth/vs_interface.h"

namespace varkel::vs {

// isConstantVideoFormat: a size and a format, as the core's own filters
// demand of their input.
bool IsConstantFormatAndSize(const VideoInfo& vi);

// The format in the functions' terms; only gray and YUV can be taken, so
// anything else gives a PlanarFormat TakesFormat refuses.
PlanarFormat PlanarFormatOf(const VideoFormat& format);

// The nearest format the functions take, to convert a refused one into:
// RGB to YUV 4:4:4 of its depth, a subsampling they do not take to 4:2:0,
// half floats to single, integer depths above 16 bits to 16.
VideoFormat NearestTakenFormat(const VideoFormat& format);

// The core's name of a format (YUV420P8, RGB24, GrayS), or a description
// of its fields where the core names none.
std::string FormatName(const Api& api, const VideoFormat& format);

// The planes of a request, as many as the format has, each with its own
// stride, and row sizes (in samples) and heights from the output frame.
FramePlanes PlanesOf(const Api& api, int planes, const Frame* src, Frame* dst);

}  // namespace varkel::vs
