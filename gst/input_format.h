// The formats varkelfilter takes in. The functions take 8-bit 4:2:0 (I420
// and YV12), served as they stand; every other planar YUV or grey format
// here reaches them through the frame server's own field conversion
// (conversion/field_conversion.h), so that the element and `varkel run`
// make the same bytes of the same frames.
#pragma once

#include <gst/video/video.h>

#include <optional>
#include <span>
#include <string>

#include "conversion/field_conversion.h"

namespace varkel::gst {

struct ConvertedFormat {
  GstVideoFormat format;
  int planes;                    // 1: grey
  int subsample_w, subsample_h;  // log2 of the chroma subsampling
  int bits;
};

// The formats converted before the script, in the order the pad templates
// list them.
std::span<const ConvertedFormat> ConvertedFormats();

// True for I420 and YV12, which the functions take as they are.
bool ServedAsItStands(GstVideoFormat format);

// The conversion's description of input of `info`; nothing for formats
// served as they stand or not taken at all.
std::optional<PlanarLayout> ConversionLayout(const GstVideoInfo& info);

// Every format the element takes in, as caps write a list of them:
// "I420, YV12, I420_10LE, ...".
std::string TakenFormats();

}  // namespace varkel::gst
