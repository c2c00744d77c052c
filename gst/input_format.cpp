/*
 * Holds the table of formats that must be converted before the script sees them, and answers
 * questions from it. ConversionLayout both decides whether a format needs converting and describes
 * its planes, while TakenFormats and ConvertedFormats list the same entries, so a new row reaches
 * them all.
 */
#include "gst/input_format.h"

#include <algorithm>
#include <iterator>

namespace varkel::gst {

namespace {

// Columns follow ConvertedFormat, with subsampling as shifts: Y41B's 2, 0 makes the chroma of a
// 640x480 picture 160x480. The row order is visible to callers through both lists.
constexpr ConvertedFormat kConverted[] = {
    {GST_VIDEO_FORMAT_I420_10LE, 3, 1, 1, 10}, {GST_VIDEO_FORMAT_I420_12LE, 3, 1, 1, 12},
    {GST_VIDEO_FORMAT_Y42B, 3, 1, 0, 8},       {GST_VIDEO_FORMAT_I422_10LE, 3, 1, 0, 10},
    {GST_VIDEO_FORMAT_I422_12LE, 3, 1, 0, 12}, {GST_VIDEO_FORMAT_Y41B, 3, 2, 0, 8},
    {GST_VIDEO_FORMAT_Y444, 3, 0, 0, 8},       {GST_VIDEO_FORMAT_Y444_10LE, 3, 0, 0, 10},
    {GST_VIDEO_FORMAT_Y444_12LE, 3, 0, 0, 12}, {GST_VIDEO_FORMAT_Y444_16LE, 3, 0, 0, 16},
    {GST_VIDEO_FORMAT_GRAY8, 1, 0, 0, 8},      {GST_VIDEO_FORMAT_GRAY16_LE, 1, 0, 0, 16},
};

}  // namespace

std::span<const ConvertedFormat> ConvertedFormats() { return kConverted; }

bool ServedAsItStands(GstVideoFormat format) {
  return format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_YV12;
}

std::optional<PlanarLayout> ConversionLayout(const GstVideoInfo& info) {
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  const auto* found = std::find_if(std::begin(kConverted), std::end(kConverted),
                                   [format](const ConvertedFormat& f) { return f.format == format; });
  if (found == std::end(kConverted)) return std::nullopt;
  PlanarLayout layout;
  layout.width = GST_VIDEO_INFO_WIDTH(&info);
  layout.height = GST_VIDEO_INFO_HEIGHT(&info);
  layout.planes = found->planes;
  layout.subsample_w = found->subsample_w;
  layout.subsample_h = found->subsample_h;
  layout.bits = found->bits;
  // Only an explicit 0-255 range counts as full; an unknown range is treated as not full.
  layout.full_range = GST_VIDEO_INFO_COLORIMETRY(&info).range == GST_VIDEO_COLOR_RANGE_0_255;
  return layout;
}

std::string TakenFormats() {
  std::string formats = "I420, YV12";
  for (const ConvertedFormat& f : kConverted) formats += std::string(", ") + gst_video_format_to_string(f.format);
  return formats;
}

}  // namespace varkel::gst
