/*
 * Turns an output clip into y4m bytes: one stream header, then one record per frame. OutputHeader
 * builds the header fields from the output clip and the input's header, and the Y4mWriter
 * constructor formats them to text and fixes the plane sizes and record length that later calls
 * rely on. Each frame is then either packed into one buffer by Encode or described as a list of
 * spans by Gather, and both yield the same bytes in the same order.
 */
#include "y4m/y4m_writer.h"

#include <cstring>
#include <utility>

#include "filters/fraction.h"
#include "y4m/output_errors.h"

namespace varkel {

namespace {

// Every function makes 8-bit 4:2:0 of even sizes, whose planes have the
// sizes y4m gives them.
bool Writable(unsigned pixel_type, int width, int height) {
  // Both layouts pass because planes are later fetched by name, so their order in memory doesn't
  // matter. Zero counts as even here, so the constructor tests for positive sizes separately.
  return (pixel_type == CS_YV12 || pixel_type == CS_I420) && width % 2 == 0 && height % 2 == 0;
}

void CopyPlane(const VideoFrame& frame, int plane, uint8_t* dst, int width, int height) {
  const uint8_t* src = frame.GetReadPtr(plane);
  // Rows are packed at `width` while the source advances by its pitch, which drops any padding.
  // Offsets are widened before multiplying so that they can't overflow int.
  for (int y = 0; y < height; ++y)
    std::memcpy(dst + ptrdiff_t(y) * width, src + ptrdiff_t(y) * frame.GetPitch(plane), size_t(width));
}

}  // namespace

Ratio KeepDisplayAspect(Ratio sar, int in_w, int in_h, int out_w, int out_h) {
  if (!sar.known() || in_w <= 0 || in_h <= 0 || out_w <= 0 || out_h <= 0) return sar;
  // Absurd sizes give the nearest ratio rather than none: the header
  // carries one wherever the input's did.
  const AspectRatio kept = NearestSampleAspect(AspectRatio{sar.num, sar.den}, uint64_t(in_w), uint64_t(in_h),
                                               uint64_t(out_w), uint64_t(out_h), UINT32_MAX);
  if (kept.num == 0 || kept.den == 0) return Ratio{};
  return Ratio{uint32_t(kept.num), uint32_t(kept.den)};
}

namespace {

// The aspect by the rules every face follows (filters/fraction.h): an
// unknown one is square where the shape changes.
Ratio OutputAspect(const Y4mHeader& input, int out_w, int out_h) {
  if (input.width <= 0 || input.height <= 0 || out_w <= 0 || out_h <= 0) return input.aspect;
  const AspectRatio kept = DisplayKeepingAspect(AspectRatio{input.aspect.num, input.aspect.den}, uint64_t(input.width),
                                                uint64_t(input.height), uint64_t(out_w), uint64_t(out_h), UINT32_MAX)
                               .value;
  // An unknown input may still come out known: 640x480 reduced to 640x240 gives 1:2.
  if (input.aspect.known() && !kept.known()) return Ratio{};
  return Ratio{uint32_t(kept.num), uint32_t(kept.den)};
}

}  // namespace

Y4mHeader OutputHeader(const VideoInfo& out, const Y4mHeader& input, char interlace) {
  Y4mHeader header;
  header.width = out.width;
  header.height = out.height;
  header.rate = Ratio{out.fps_numerator, out.fps_denominator};
  header.interlace = interlace;
  header.aspect = OutputAspect(input, out.width, out.height);
  header.pixel_type = unsigned(out.pixel_type);
  // An unchanged pixel type keeps the input's own chroma tag; otherwise the tag is derived from
  // the new type.
  header.chroma = header.pixel_type == input.pixel_type ? input.chroma : ChromaOfPixelType(header.pixel_type);
  header.extensions = input.extensions;
  // What varkel writes, varkel reads: the fields above may take more room
  // than the input's did, and the last extensions give way.
  while (!header.extensions.empty() && FormatStreamHeader(header).size() > kMaxY4mLineLength)
    header.extensions.pop_back();
  return header;
}

Y4mWriter::Y4mWriter(const VideoInfo& out, const Y4mHeader& header) : vi_(out) {
  if (!Writable(unsigned(out.pixel_type), out.width, out.height))
    throw OutputError(std::string("y4m: cannot write a clip of pixel type ") + PixelTypeName(unsigned(out.pixel_type)) +
                      " and size " + std::to_string(out.width) + "x" + std::to_string(out.height));
  if (out.width <= 0 || out.height <= 0)
    throw OutputError("y4m: cannot write a clip of size " + std::to_string(out.width) + "x" +
                      std::to_string(out.height));
  shape_ = ShapeOfY4mFrame(unsigned(out.pixel_type), out.width, out.height);
  header_text_ = FormatStreamHeader(header);
  // For 640x480 the payload is 307200 + 2 * 76800 = 460800 bytes, plus the frame line.
  record_bytes_ = int64_t(kBareFrameLine.size()) + shape_.bytes;
}

// The copies take their sizes from shape_, not from the frame, so a smaller frame would be read
// past its rows.
void Y4mWriter::CheckSize(const VideoFrame& frame) const {
  if (frame.GetRowSize(PLANAR_Y) != vi_.width || frame.GetHeight(PLANAR_Y) != vi_.height)
    throw OutputError("a frame of " + std::to_string(frame.GetRowSize(PLANAR_Y)) + "x" +
                      std::to_string(frame.GetHeight(PLANAR_Y)) + " came from a clip of " + std::to_string(vi_.width) +
                      "x" + std::to_string(vi_.height));
}

// `dst` must have room for record_bytes() bytes.
void Y4mWriter::Encode(const VideoFrame& frame, uint8_t* dst) const {
  CheckSize(frame);
  std::memcpy(dst, kBareFrameLine.data(), kBareFrameLine.size());
  dst += kBareFrameLine.size();
  static constexpr int kPlanes[3] = {PLANAR_Y, PLANAR_U, PLANAR_V};
  for (int p = 0; p < shape_.planes; ++p) {
    CopyPlane(frame, kPlanes[p], dst, shape_.width[p], shape_.height[p]);
    dst += ptrdiff_t(shape_.width[p]) * shape_.height[p];
  }
}

// Adds to `pieces` without clearing it, and copies no pixels.
void Y4mWriter::Gather(const VideoFrame& frame, std::vector<platform::ByteSpan>& pieces) const {
  CheckSize(frame);
  pieces.push_back(platform::ByteSpan{kBareFrameLine.data(), kBareFrameLine.size()});
  static constexpr int kPlanes[3] = {PLANAR_Y, PLANAR_U, PLANAR_V};
  for (int p = 0; p < shape_.planes; ++p) {
    const int plane = kPlanes[p];
    const int width = shape_.width[p], height = shape_.height[p], pitch = frame.GetPitch(plane);
    const uint8_t* rows = frame.GetReadPtr(plane);
    if (pitch == width) {
      pieces.push_back(platform::ByteSpan{rows, size_t(width) * size_t(height)});
      continue;
    }
    // Padded rows need a span each: 640x480 luma with a pitch of 704 adds 480 spans of 640 bytes.
    for (int y = 0; y < height; ++y) pieces.push_back(platform::ByteSpan{rows + ptrdiff_t(y) * pitch, size_t(width)});
  }
}

}  // namespace varkel
