// Caps on one side of the element from caps on the other, through the
// script's scaling. Output caps carry the output clip's size and rate, a
// pixel aspect ratio that keeps the display aspect ratio, and progressive
// frames: every function makes frames that each hold one field.
#pragma once

#include <gst/gst.h>

#include "session.h"

namespace varkel::gst {

GstCaps* TransformCaps(GstPadDirection direction, GstCaps* caps, const Scaling& scaling);

// The pixel aspect ratio that keeps the display aspect ratio of a picture
// of in_w x in_h with `par` when it becomes out_w x out_h. False when the
// result does not fit a fraction of ints.
bool KeepDisplayAspect(int par_n, int par_d, int in_w, int in_h, int out_w, int out_h, int* out_n, int* out_d);

}  // namespace varkel::gst
