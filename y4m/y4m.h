// The YUV4MPEG2 stream format: the stream header, FRAME lines and the
// frame payload's plane sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/varkel_host.h"

namespace varkel {

// The longest stream header or FRAME line accepted, '\n' included. Readers
// that stop at 80 or 96 bytes break on streams with a few X tags.
constexpr size_t kMaxY4mLineLength = 4096;

// Frames larger than this are refused, which keeps every plane offset and
// frame size well inside the host's int.
constexpr int64_t kMaxY4mFrameBytes = int64_t(1) << 30;

constexpr std::string_view kY4mMagic = "YUV4MPEG2";
constexpr std::string_view kFrameMagic = "FRAME";
// A FRAME line without parameters, as we write them.
constexpr std::string_view kBareFrameLine = "FRAME\n";

struct Ratio {
  uint32_t num = 0;
  uint32_t den = 0;
  bool known() const { return num != 0 && den != 0; }
  bool operator==(const Ratio&) const = default;
};

// A picture format y4m names with its C tag: the planes' layout, and the
// name ffmpeg users know it by.
struct Y4mFormat {
  std::string ffmpeg_name = "yuv420p";  // yuv420p, yuv422p10le, gray, ...
  int planes = 3;                       // 1 for mono
  int subsample_w = 1, subsample_h = 1;  // log2 of the chroma subsampling
  int bits = 8;                          // 8 to 16; above 8, two bytes a sample, little-endian
  // A full-size alpha plane after the others (C444alpha, ffmpeg's
  // yuva444p): carried in each frame, dropped by the conversion.
  bool alpha = false;
  // The host's pixel type that serves it as it stands, or 0 for formats
  // served only through the field conversion into 8-bit 4:2:0.
  unsigned pixel_type = CS_YV12;

  int bytes_per_sample() const { return bits > 8 ? 2 : 1; }
  bool is_8bit_420() const { return planes == 3 && subsample_w == 1 && subsample_h == 1 && bits == 8; }
  // "4:2:2 10-bit", "4:1:1 8-bit", "mono 16-bit", for messages.
  std::string Description() const;
};

struct Y4mHeader {
  int width = 0;
  int height = 0;
  Ratio rate;              // 0:0 when unknown
  Ratio aspect;            // 0:0 when unknown
  char interlace = '?';    // p, t, b, m or ?
  std::string chroma;      // the C tag's value as given; empty when absent
  std::vector<std::string> extensions;  // every X tag's value, in order
  unsigned pixel_type = CS_YV12;
  Y4mFormat format;
  bool full_range = false;  // XCOLORRANGE=FULL

  int image_type() const { return interlace == 't' ? IT_TFF : interlace == 'b' ? IT_BFF : 0; }
};

// Parses a stream header line, without its '\n'. Raises InputError naming
// what is wrong and what was given.
Y4mHeader ParseStreamHeader(std::string_view line);

// The header line, '\n' included.
std::string FormatStreamHeader(const Y4mHeader& header);

// What is wrong with a FRAME line (without its '\n'), or nullopt when it is
// well formed. Frame parameters are allowed and ignored.
std::optional<std::string> FrameLineProblem(std::string_view line);

// The format of a C tag value (empty for none); nullopt for values we do
// not serve, with the reason in `why`.
std::optional<Y4mFormat> FormatOfChroma(std::string_view chroma, std::string* why = nullptr);

// The host's pixel type of a C tag value (empty for none); nullopt for
// values we do not serve, and 0 for formats served only converted.
std::optional<unsigned> PixelTypeOfChroma(std::string_view chroma, std::string* why = nullptr);

// The C tag value that describes a pixel type.
std::string ChromaOfPixelType(unsigned pixel_type);

// Plane sizes of one frame as y4m stores them: chroma sizes rounded up.
// An alpha plane is counted in `bytes` alone, after the planes served.
struct Y4mFrameShape {
  int planes = 0;  // 1 for mono, 3 otherwise
  int width[3] = {};
  int height[3] = {};
  int bytes_per_sample = 1;
  int64_t bytes = 0;
};
Y4mFrameShape ShapeOfY4mFrame(unsigned pixel_type, int width, int height);
Y4mFrameShape ShapeOfY4mFrame(const Y4mFormat& format, int width, int height);
// The frames of a stream with this header.
Y4mFrameShape ShapeOfY4mStream(const Y4mHeader& header);

// "YV12", "YV16", ... : the host's names.
const char* PixelTypeName(unsigned pixel_type);
// "yuv420p", "yuv422p", "gray", ...: the names ffmpeg users know, for
// messages and descriptions.
const char* FfmpegNameOfPixelType(unsigned pixel_type);

}  // namespace varkel
