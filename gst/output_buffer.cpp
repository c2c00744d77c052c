/*
 * Measures where a host frame's three planes lie and compares that with the layout GStreamer
 * expects, then lends the frame's memory downstream or copies the picture. MakeOutputBuffer runs
 * the sequence: PlaceFrame measures, ChooseRoute decides, and WrapFrame or CopyToNewBuffer builds
 * the buffer. A wrapped buffer holds a reference to the frame through the session until its memory
 * is freed, while a copy no longer needs the frame.
 */
#include "gst/output_buffer.h"

#include <algorithm>
#include <cstring>

namespace varkel::gst {

namespace {

// Entry p of both arrays names the same picture plane, once for GStreamer and once for the host,
// so their orders must match.
constexpr int kComponents[3] = {GST_VIDEO_COMP_Y, GST_VIDEO_COMP_U, GST_VIDEO_COMP_V};
constexpr int kSelectors[3] = {PLANAR_Y, PLANAR_U, PLANAR_V};

GstBuffer* WrapFrame(Session& session, const PVideoFrame& frame, const GstVideoInfo& info,
                     const FramePlacement& placement, bool with_meta) {
  // Without a meta, readers assume the default layout, so the memory gets exactly the size
  // GStreamer computes; with one, it must reach the end of the last plane wherever that lies.
  const gsize size = with_meta ? placement.size : GST_VIDEO_INFO_SIZE(&info);
  GstBuffer* buffer = gst_buffer_new();
  gst_buffer_append_memory(buffer, session.WrapFrame(frame, size));
  if (with_meta) {
    gsize offsets[GST_VIDEO_MAX_PLANES];
    gint strides[GST_VIDEO_MAX_PLANES];
    std::copy(std::begin(placement.offset), std::end(placement.offset), offsets);
    std::copy(std::begin(placement.stride), std::end(placement.stride), strides);
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                   GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                   GST_VIDEO_INFO_N_PLANES(&info), offsets, strides);
  }
  return buffer;
}

GstFlowReturn CopyToNewBuffer(const VideoFrame& frame, const GstVideoInfo& info, GstBufferPool* pool,
                              GstBuffer** out) {
  GstBuffer* buffer = nullptr;
  if (pool != nullptr) {
    // The base class activates its pool only in the allocation it does
    // itself, which this element does not use.
    if (!gst_buffer_pool_is_active(pool) && !gst_buffer_pool_set_active(pool, TRUE)) return GST_FLOW_ERROR;
    // The result may be a normal one such as flushing, so it goes back unchanged instead of
    // becoming an error.
    const GstFlowReturn ret = gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr);
    if (ret != GST_FLOW_OK) return ret;
  } else {
    buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    if (buffer == nullptr) return GST_FLOW_ERROR;
  }
  GstVideoFrame mapped;
  if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  CopyFrame(frame, mapped);
  gst_video_frame_unmap(&mapped);
  *out = buffer;
  return GST_FLOW_OK;
}

}  // namespace

FramePlacement PlaceFrame(const VideoFrame& frame, const GstVideoInfo& info) {
  FramePlacement placement;
  placement.fits = true;
  const uint8_t* base = frame.GetFrameBuffer()->GetData();
  for (int p = 0; p < 3; ++p) {
    const int c = kComponents[p], selector = kSelectors[p];
    if (frame.GetRowSize(selector) != GST_VIDEO_INFO_COMP_WIDTH(&info, c) ||
        frame.GetHeight(selector) != GST_VIDEO_INFO_COMP_HEIGHT(&info, c))
      placement.fits = false;
    const int plane = GST_VIDEO_INFO_COMP_PLANE(&info, c);
    // Offsets count from the start of the frame buffer because the wrapped memory begins there.
    // They are stored by GStreamer's plane number, which for YV12 puts V before U.
    placement.offset[plane] = gsize(frame.GetReadPtr(selector) - base);
    placement.stride[plane] = frame.GetPitch(selector);
    // The furthest plane end wins, whatever the plane order. For tightly packed 1920x1080 the last
    // plane starts at 2592000 and has 540 rows of 960 bytes, giving 3110400. A negative height
    // counts as 0, since the cast to gsize would make it huge.
    placement.size = std::max(placement.size, placement.offset[plane] + gsize(frame.GetPitch(selector)) *
                                                                           gsize(std::max(frame.GetHeight(selector), 0)));
  }
  return placement;
}

bool HasDefaultLayout(const FramePlacement& placement, const GstVideoInfo& info) {
  for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p)
    if (placement.offset[p] != GST_VIDEO_INFO_PLANE_OFFSET(&info, p) ||
        placement.stride[p] != GST_VIDEO_INFO_PLANE_STRIDE(&info, p))
      return false;
  return true;
}

OutputRoute ChooseRoute(const FramePlacement& placement, const GstVideoInfo& info, bool peer_reads_video_meta) {
  // Sizes are tested before the layout because padding can give planes of different widths the
  // same strides and offsets.
  if (!placement.fits) return OutputRoute::kCopied;
  if (HasDefaultLayout(placement, info)) return OutputRoute::kWrapped;
  return peer_reads_video_meta ? OutputRoute::kWrappedWithMeta : OutputRoute::kCopied;
}

// The functions make 8-bit 4:2:0 of even sizes, whose planes GStreamer
// sizes as the host does.
void CopyFrame(const VideoFrame& frame, GstVideoFrame& out) {
  for (int p = 0; p < 3; ++p) {
    const int c = kComponents[p], selector = kSelectors[p];
    const uint8_t* src = frame.GetReadPtr(selector);
    auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&out, c));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&out, c);
    // The smaller of the two sizes bounds the copy, so neither a source row nor a destination row
    // is overrun.
    const size_t width = size_t(std::min(frame.GetRowSize(selector), GST_VIDEO_FRAME_COMP_WIDTH(&out, c)));
    const int height = std::min(frame.GetHeight(selector), GST_VIDEO_FRAME_COMP_HEIGHT(&out, c));
    for (int y = 0; y < height; ++y)
      std::memcpy(dst + ptrdiff_t(y) * stride, src + ptrdiff_t(y) * frame.GetPitch(selector), width);
  }
}

GstFlowReturn MakeOutputBuffer(Session& session, const PVideoFrame& frame, const GstVideoInfo& info,
                               bool peer_reads_video_meta, GstBufferPool* pool, GstBuffer** out) {
  const FramePlacement placement = PlaceFrame(*frame.get(), info);
  switch (ChooseRoute(placement, info, peer_reads_video_meta)) {
    case OutputRoute::kWrapped:
      *out = WrapFrame(session, frame, info, placement, false);
      return GST_FLOW_OK;
    case OutputRoute::kWrappedWithMeta:
      *out = WrapFrame(session, frame, info, placement, true);
      return GST_FLOW_OK;
    case OutputRoute::kCopied:
      break;
  }
  return CopyToNewBuffer(*frame.get(), info, pool, out);
}

}  // namespace varkel::gst
