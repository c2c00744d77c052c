/*
 * Works out the times and offsets of the outputs made from one input and writes them on the
 * buffers. TimesOfInput reads the input, TimesOfOutput places one output within it and clips it to
 * the segment, and StampOutput writes the result. An empty result from TimesOfOutput means that
 * the output is to be dropped. The caller keeps last_duration between calls, so that an input
 * without a duration can borrow the spacing of earlier outputs.
 */
#include "gst/output_timing.h"

GST_DEBUG_CATEGORY_EXTERN(gst_varkel_filter_debug);
#define GST_CAT_DEFAULT gst_varkel_filter_debug

namespace varkel::gst {

namespace {

GstClockTime Shifted(GstClockTime time, GstClockTime by) {
  // GST_CLOCK_TIME_NONE is the largest 64-bit value: adding 40 to it would wrap to 39, which looks
  // like a real time.
  return GST_CLOCK_TIME_IS_VALID(time) ? time + by : GST_CLOCK_TIME_NONE;
}

}  // namespace

GstClockTime InputDuration(GstBuffer* input, int fps_n, int fps_d, GstClockTime previous_pts) {
  if (GST_BUFFER_DURATION_IS_VALID(input)) return GST_BUFFER_DURATION(input);
  // A rate of 30000/1001 gives 33366666 ns. A variable rate, 0/1, falls through to the distance
  // from the previous input.
  if (fps_n > 0 && fps_d > 0) return gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n);
  const GstClockTime pts = GST_BUFFER_PTS(input);
  // Only when time moved on, as the unsigned difference would wrap otherwise.
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(previous_pts) && pts > previous_pts)
    return pts - previous_pts;
  return GST_CLOCK_TIME_NONE;
}

BufferTimes OutputTimes(const BufferTimes& input, int index, int count, GstClockTime last_duration) {
  BufferTimes out;
  if (GST_CLOCK_TIME_IS_VALID(input.duration)) {
    // Both ends are scaled from the whole duration, so neighbours meet and no rounding is lost:
    // 33366667 ns in two gives 16683333 and 16683334.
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
    // With no spacing known only the first output can take the input's time; TimesOfOutput drops
    // the others if the input had one.
    out.pts = input.pts;
    out.dts = input.dts;
  }
  if (input.offset != GST_BUFFER_OFFSET_NONE) {
    // Input offset 10 with two outputs each gives offsets 20 and 21.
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
  // Clipping only moves the start forward, so this cannot wrap. An output at 90 ms lasting 20 ms,
  // in a segment from 100 ms, moves by 10 ms and keeps 10 ms.
  const GstClockTime moved = clipped_start - times.pts;
  times.dts = Shifted(times.dts, moved);
  times.pts = clipped_start;
  if (timed && GST_CLOCK_TIME_IS_VALID(clipped_stop))
    times.duration = clipped_stop - clipped_start;
  return true;
}

BufferTimes TimesOfInput(GstBuffer* input, const GstVideoInfo& info, GstClockTime previous_pts) {
  BufferTimes times;
  times.pts = GST_BUFFER_PTS(input);
  times.dts = GST_BUFFER_DTS(input);
  times.duration = InputDuration(input, GST_VIDEO_INFO_FPS_N(&info), GST_VIDEO_INFO_FPS_D(&info), previous_pts);
  times.offset = GST_BUFFER_OFFSET(input);
  return times;
}

std::optional<BufferTimes> TimesOfOutput(GstBaseTransform* trans, const BufferTimes& input, int index, int count,
                                         GstClockTime& last_duration) {
  BufferTimes times = OutputTimes(input, index, count, last_duration);
  if (GST_CLOCK_TIME_IS_VALID(input.pts) && !GST_CLOCK_TIME_IS_VALID(times.pts)) {
    GST_DEBUG_OBJECT(trans, "output %d of %d dropped: no duration is known to place it after its input's time",
                     index, count);
    return std::nullopt;
  }
  // Taken before clipping, so that an output cut short at the segment's edge does not shorten the
  // spacing of later ones.
  if (GST_CLOCK_TIME_IS_VALID(times.duration)) last_duration = times.duration;
  if (!ClipToSegment(trans->segment, times)) {
    GST_DEBUG_OBJECT(trans, "output %d of %d at %" GST_TIME_FORMAT " dropped: outside the segment", index, count,
                     GST_TIME_ARGS(times.pts));
    return std::nullopt;
  }
  return times;
}

void StampOutput(GstBaseTransform* trans, GstBuffer* input, GstBuffer* output, const BufferTimes& times,
                 bool first) {
  GstBaseTransformClass* klass = GST_BASE_TRANSFORM_GET_CLASS(trans);
  // Comes first because it may copy the input's times and flags, which the lines below then
  // replace.
  if (klass->copy_metadata) klass->copy_metadata(trans, input, output);
  GST_BUFFER_PTS(output) = times.pts;
  GST_BUFFER_DTS(output) = times.dts;
  GST_BUFFER_DURATION(output) = times.duration;
  GST_BUFFER_OFFSET(output) = times.offset;
  GST_BUFFER_OFFSET_END(output) = times.offset_end;
  GST_BUFFER_FLAG_UNSET(output, GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF |
                                    GST_VIDEO_BUFFER_FLAG_RFF | GST_VIDEO_BUFFER_FLAG_ONEFIELD);
  // A break in the stream lies before the first output; repeated on later ones it would announce
  // breaks within a single input.
  if (!first) GST_BUFFER_FLAG_UNSET(output, GST_BUFFER_FLAG_DISCONT | GST_BUFFER_FLAG_RESYNC);
}

}  // namespace varkel::gst
