// The times of output buffers. Each output shows one field, or a frame of
// fields, of an input buffer: output j of the k an input makes starts j/k
// of the way through the input's duration and lasts 1/k of it.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <optional>

namespace varkel::gst {

struct BufferTimes {
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  GstClockTime dts = GST_CLOCK_TIME_NONE;
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  guint64 offset = GST_BUFFER_OFFSET_NONE;
  guint64 offset_end = GST_BUFFER_OFFSET_NONE;
};

// The input's duration: its own, else a frame period of the caps' rate
// (fps_n / fps_d, 0 when variable), else the gap since the previous
// input's time, else unknown.
GstClockTime InputDuration(GstBuffer* input, int fps_n, int fps_d, GstClockTime previous_pts);

// Output `index` of `count` made from an input with these times. Without
// the input's duration each output lasts `last_duration`, the last one
// known; without that, only the first output has a time, and the others
// get a pts of GST_CLOCK_TIME_NONE although the input has one.
BufferTimes OutputTimes(const BufferTimes& input, int index, int count, GstClockTime last_duration);

// Narrows `times` to `segment` as gst_segment_clip does; false when they
// fall wholly outside it.
bool ClipToSegment(const GstSegment& segment, BufferTimes& times);

// An input's times: its own, with the duration InputDuration finds at the
// rate of `info`.
BufferTimes TimesOfInput(GstBuffer* input, const GstVideoInfo& info, GstClockTime previous_pts);

// The times of output `index` of `count`, or nothing when it has none or
// falls outside the element's segment: it is then not made. A duration it
// has becomes `last_duration`.
std::optional<BufferTimes> TimesOfOutput(GstBaseTransform* trans, const BufferTimes& input, int index, int count,
                                         GstClockTime& last_duration);

// Gives `output` the metadata of `input` and `times`. Each output frame is
// progressive, and only the first of an input continues after a
// discontinuity.
void StampOutput(GstBaseTransform* trans, GstBuffer* input, GstBuffer* output, const BufferTimes& times,
                 bool first);

}  // namespace varkel::gst
