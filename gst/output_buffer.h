// Output frames as GStreamer buffers. A frame whose planes have the sizes
// GStreamer gives them leaves without a copy: its memory is wrapped, and
// described by a video meta when its strides or offsets are not
// GStreamer's default and the peer has said it reads video meta. Every
// other frame is copied into a buffer of the default layout.
#pragma once

#include <gst/video/video.h>

#include "gst/session.h"
#include "host/varkel_host.h"

namespace varkel::gst {

// Where a host frame's planes lie, in GStreamer's plane order.
struct FramePlacement {
  bool fits = false;  // every plane has GStreamer's size for it
  gsize offset[GST_VIDEO_MAX_PLANES] = {};
  gint stride[GST_VIDEO_MAX_PLANES] = {};
  gsize size = 0;  // from the frame buffer's start to the end of its last plane
};
FramePlacement PlaceFrame(const VideoFrame& frame, const GstVideoInfo& info);
bool HasDefaultLayout(const FramePlacement& placement, const GstVideoInfo& info);

enum class OutputRoute { kWrapped, kWrappedWithMeta, kCopied };
OutputRoute ChooseRoute(const FramePlacement& placement, const GstVideoInfo& info, bool peer_reads_video_meta);

// Copies a host frame into a mapped GStreamer frame of the same picture
// size. GStreamer rounds chroma sizes up where the host rounds them down:
// the extra column or row repeats the last one, as `varkel run`'s y4m does.
void CopyFrame(const VideoFrame& frame, GstVideoFrame& out);

// The buffer that carries `frame` downstream, by the route its geometry
// and the peer allow. Copies go into a buffer from `pool` when there is
// one. Returns the pool's flow result when it gives no buffer.
GstFlowReturn MakeOutputBuffer(Session& session, const PVideoFrame& frame, const GstVideoInfo& info,
                               bool peer_reads_video_meta, GstBufferPool* pool, GstBuffer** out);

}  // namespace varkel::gst
