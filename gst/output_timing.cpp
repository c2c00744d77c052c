#include "output_timing.h"

namespace varkel::gst {

namespace {

GstClockTime Shifted(GstClockTime time, GstClockTime by) {
  return GST_CLOCK_TIME_IS_VALID(time) ? time + by : GST_CLOCK_TIME_NONE;
}

}  // namespace

GstClockTime InputDuration(GstBuffer* input, int fps_n, int fps_d, GstClockTime previous_pts) {
  if (GST_BUFFER_DURATION_IS_VALID(input)) return GST_BUFFER_DURATION(input);
  if (fps_n > 0 && fps_d > 0) return gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n);
  const GstClockTime pts = GST_BUFFER_PTS(input);
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(previous_pts) && pts > previous_pts)
    return pts - previous_pts;
  return GST_CLOCK_TIME_NONE;
}

BufferTimes OutputTimes(const BufferTimes& input, int index, int count, GstClockTime last_duration) {
  BufferTimes out;
  if (GST_CLOCK_TIME_IS_VALID(input.duration)) {
    const GstClockTime start = gst_util_uint64_scale_int(input.duration, index, count);
    const GstClockTime end = gst_util_uint64_scale_int(input.duration, index + 1, count);
    out.pts = Shifted(input.pts, start);
    out.dts = Shifted(input.dts, start);
    out.duration = end - start;
  } else if (GST_CLOCK_TIME_IS_VALID(last_duration)) {
    out.pts = Shifted(input.pts, last_duration * GstClockTime(index));
    out.dts = Shifted(input.dts, last_duration * GstClockTime(index));
    out.duration = last_duration;
  } else if (index == 0) {
    out.pts = input.pts;
    out.dts = input.dts;
  }
  if (input.offset != GST_BUFFER_OFFSET_NONE) {
    out.offset = input.offset * guint64(count) + guint64(index);
    out.offset_end = out.offset + 1;
  }
  return out;
}

bool ClipToSegment(const GstSegment& segment, BufferTimes& times) {
  if (segment.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(times.pts)) return true;
  const bool timed = GST_CLOCK_TIME_IS_VALID(times.duration);
  guint64 clipped_start = 0, clipped_stop = 0;
  if (!gst_segment_clip(&segment, GST_FORMAT_TIME, times.pts, timed ? times.pts + times.duration : GST_CLOCK_TIME_NONE,
                        &clipped_start, &clipped_stop))
    return false;
  const GstClockTime moved = clipped_start - times.pts;
  times.dts = Shifted(times.dts, moved);
  times.pts = clipped_start;
  if (timed && GST_CLOCK_TIME_IS_VALID(clipped_stop))
    times.duration = clipped_stop - clipped_start;
  return true;
}

}  // namespace varkel::gst
