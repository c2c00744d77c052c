// Copying a frame's plane out into a buffer of a fixed geometry. y4m and
// GStreamer round odd chroma sizes up where the host truncates them, so the
// buffer may be a column or a row larger than the plane.
#pragma once

#include <cstdint>

#include "host/varkel_host.h"

namespace varkel {

// Copies `plane` of `frame` into `dst` (rows `dst_stride` bytes apart) as
// `width` × `height` bytes, repeating the plane's last column and row where
// the buffer is larger, and filling with neutral chroma (128) where the
// frame has no such plane.
void CopyPlaneEdgeExtended(const VideoFrame& frame, int plane, uint8_t* dst, int dst_stride, int width, int height);

}  // namespace varkel
