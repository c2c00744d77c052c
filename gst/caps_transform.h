// Caps on one side of the element from caps on the other, through the
// script's scaling. Processed output caps carry the output clip's size and
// rate, 8-bit 4:2:0 (what converted input becomes: input_format.h), a
// pixel aspect ratio that keeps the display aspect ratio, and
// progressive frames: every function makes frames that each hold one
// field. What the mode passes through keeps its caps.
//
// Input caps for given output caps list, in order of preference, what
// passes through, the sizes the script takes, and then every other size
// that maps to the output: an upstream that can choose (a scaler, a
// fixating source) lands on a size the script takes, and one that cannot
// still reaches the element, which tells the user what the script said.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include "gst/session.h"

namespace varkel::gst {

// What the element processes, in the words of GStreamer's deinterlace:
// interleaved and mixed input (kAuto), all input, progressive too
// (kInterlaced), nothing (kDisabled), or only interleaved input
// (kInterleaved, which passes mixed input on as it came).
enum class Mode { kAuto, kInterlaced, kDisabled, kInterleaved };
bool PassesThrough(Mode mode, GstVideoInterlaceMode interlace);

GstCaps* TransformCaps(GstPadDirection direction, GstCaps* caps, const Scaling& scaling, Mode mode);

// The pixel aspect ratio that keeps the display aspect ratio of a picture
// of in_w x in_h with `par` when it becomes out_w x out_h: in lowest
// terms, or the nearest fraction of ints where those do not fit one (as
// every face has it, filters/fraction.h). False for sizes or a
// denominator of 0.
bool KeepDisplayAspect(int par_n, int par_d, int in_w, int in_h, int out_w, int out_h, int* out_n, int* out_d);

}  // namespace varkel::gst
