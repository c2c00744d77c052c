#include "y4m/y4m.h"

#include <charconv>
#include <climits>

#include "runtime/clip_errors.h"
#include "y4m/media_formats.h"

namespace varkel {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw InputError("y4m: " + what); }

// Up to 40 bytes of `text` with anything unprintable escaped, for messages
// about streams that are not what they claim.
std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += char(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (text.size() > 40) out += "...";
  return out;
}

std::optional<uint64_t> ParseDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int ParseDimension(char tag, std::string_view value) {
  const auto number = ParseDigits(value);
  if (!number || *number == 0)
    Fail(std::string(1, tag) + " must be a positive integer, given " + Printable(value));
  if (*number > uint64_t(INT_MAX)) Fail(std::string(1, tag) + " is too large, given " + Printable(value));
  return int(*number);
}

Ratio ParseRatio(char tag, std::string_view value) {
  const std::string name(1, tag);
  const size_t colon = value.find(':');
  const auto num = colon == std::string_view::npos ? std::nullopt : ParseDigits(value.substr(0, colon));
  const auto den = colon == std::string_view::npos ? std::nullopt : ParseDigits(value.substr(colon + 1));
  if (!num || !den || *num > UINT32_MAX || *den > UINT32_MAX)
    Fail(name + " must be a ratio of two integers such as " + (tag == 'F' ? "30000:1001" : "10:11") + ", given " +
         Printable(value));
  if (*den == 0 && *num != 0) Fail(name + " has a zero denominator, given " + Printable(value));
  return Ratio{uint32_t(*num), uint32_t(*den)};
}

char ParseInterlace(std::string_view value) {
  if (value.size() != 1 || std::string_view("ptbm?").find(value[0]) == std::string_view::npos)
    Fail("I must be one of p, t, b, m or ?, given " + Printable(value));
  return value[0];
}

// 8-bit formats the host serves as they stand, and the others ffmpeg
// writes, which differ from them in their bit depth alone (C420p10,
// C422p16, Cmono12, ...).
struct ChromaBase {
  std::string_view tag;
  const char* ffmpeg_stem;  // the ffmpeg name is the stem, then p<bits>le (gray: <bits>le)
  int planes, subsample_w, subsample_h;
  unsigned pixel_type;  // of the 8-bit format, 0 when the host has none we serve
};
constexpr ChromaBase kChromaBases[] = {
    {"420", "yuv420", 3, 1, 1, CS_YV12}, {"411", "yuv411", 3, 2, 0, 0}, {"422", "yuv422", 3, 1, 0, CS_YV16},
    {"444", "yuv444", 3, 0, 0, CS_YV24}, {"mono", "gray", 1, 0, 0, CS_Y8},
};
// 4:2:0's siting variants, in 8 bits: served as they stand.
constexpr std::string_view kSited420[] = {"420jpeg", "420mpeg2", "420paldv"};
// The one layout with alpha ffmpeg's y4m muxer writes (yuva444p, with
// -strict -1); served converted, without its alpha.
constexpr std::string_view kAlpha444 = "444alpha";

Y4mFormat EightBitFormat(const ChromaBase& base) {
  Y4mFormat format;
  format.ffmpeg_name = std::string(base.ffmpeg_stem) + (base.planes == 1 ? "" : "p");
  format.planes = base.planes;
  format.subsample_w = base.subsample_w;
  format.subsample_h = base.subsample_h;
  format.pixel_type = base.pixel_type;
  return format;
}

// The bit depth written after a C value's base, as in 420p10 or mono16:
// 9 to 16, or 0 for anything else.
int DeepBits(const ChromaBase& base, std::string_view chroma) {
  if (!chroma.starts_with(base.tag)) return 0;
  std::string_view digits = chroma.substr(base.tag.size());
  if (base.planes == 3) {
    if (!digits.starts_with("p")) return 0;
    digits.remove_prefix(1);
  }
  const auto depth = ParseDigits(digits);
  return depth && *depth > 8 && *depth <= 16 ? int(*depth) : 0;
}

// The bit depth of a C value that names a depth we do not serve (above
// 16 bits), or 0.
int UnservedDepth(std::string_view chroma) {
  for (const ChromaBase& base : kChromaBases) {
    if (!chroma.starts_with(base.tag)) continue;
    std::string_view digits = chroma.substr(base.tag.size());
    if (base.planes == 3 && digits.starts_with("p")) digits.remove_prefix(1);
    const auto depth = ParseDigits(digits);
    if (depth && *depth > 16 && *depth <= 32) return int(*depth);
  }
  return 0;
}

void CheckSubsampledSize(const Y4mHeader& h) {
  const int across = 1 << h.format.subsample_w, down = 1 << h.format.subsample_h;
  if (h.width % across == 0 && h.height % down == 0) return;
  std::string needs;
  if (across == 4) needs = "a width that is a multiple of 4";
  else if (across == 2 && down == 2) needs = "an even width and height";
  else needs = across == 2 ? "an even width" : "an even height";
  Fail(h.format.ffmpeg_name + " input needs " + needs + ", given " + std::to_string(h.width) + "x" +
       std::to_string(h.height));
}

bool MarksFullRange(const std::vector<std::string>& extensions) {
  for (const std::string& x : extensions)
    if (x == "COLORRANGE=FULL") return true;
  return false;
}

}  // namespace

std::string Y4mFormat::Description() const {
  std::string layout = planes == 1 ? "mono" : subsample_w == 2 ? "4:1:1" : subsample_w == 0 ? "4:4:4"
                                                                 : subsample_h ? "4:2:0" : "4:2:2";
  return layout + " " + std::to_string(bits) + "-bit";
}

std::optional<Y4mFormat> FormatOfChroma(std::string_view chroma, std::string* why) {
  if (chroma.empty()) return EightBitFormat(kChromaBases[0]);
  for (const std::string_view sited : kSited420)
    if (chroma == sited) return EightBitFormat(kChromaBases[0]);
  if (chroma == kAlpha444) {
    Y4mFormat format = EightBitFormat(kChromaBases[3]);
    format.ffmpeg_name = "yuva444p";
    format.alpha = true;
    format.pixel_type = 0;
    return format;
  }
  for (const ChromaBase& base : kChromaBases) {
    if (chroma == base.tag) return EightBitFormat(base);
    if (const int bits = DeepBits(base, chroma)) {
      Y4mFormat format = EightBitFormat(base);
      format.bits = bits;
      format.pixel_type = 0;
      format.ffmpeg_name = std::string(base.ffmpeg_stem) + (base.planes == 1 ? "" : "p") + std::to_string(bits) + "le";
      return format;
    }
  }
  if (why) {
    if (const int depth = UnservedDepth(chroma))
      *why = std::to_string(depth) + "-bit input (C" + Printable(chroma) +
             ") is not supported; give at most 16 bits, e.g. with ffmpeg's -vf scale=interl=1,format=yuv420p, which "
             "keeps the fields apart";
    else
      *why = "unknown C value " + Printable(chroma) +
             " (420, 420jpeg, 420mpeg2, 420paldv, 411, 422, 444 and mono are served, in 8 bits and, written as "
             "420p10 or mono16, in 9 to 16, and 444alpha without its alpha)";
  }
  return std::nullopt;
}

std::optional<unsigned> PixelTypeOfChroma(std::string_view chroma, std::string* why) {
  const auto format = FormatOfChroma(chroma, why);
  if (!format) return std::nullopt;
  return format->pixel_type;
}

std::string ChromaOfPixelType(unsigned pixel_type) {
  switch (pixel_type) {
    case CS_YV16: return "422";
    case CS_YV24: return "444";
    case CS_Y8: return "mono";
    default: return "420jpeg";
  }
}

const char* PixelTypeName(unsigned pixel_type) {
  switch (pixel_type) {
    case CS_YV12: return "YV12";
    case CS_I420: return "I420";
    case CS_YV16: return "YV16";
    case CS_YV24: return "YV24";
    case CS_Y8: return "Y8";
    case CS_YUY2: return "YUY2";
    case CS_BGR24: return "RGB24";
    case CS_BGR32: return "RGB32";
    default: return "unknown";
  }
}

const char* FfmpegNameOfPixelType(unsigned pixel_type) {
  switch (pixel_type) {
    case CS_YV12: case CS_I420: return "yuv420p";
    case CS_YV16: return "yuv422p";
    case CS_YV24: return "yuv444p";
    case CS_YV411: return "yuv411p";
    case CS_Y8: return "gray";
    case CS_YUY2: return "yuyv422";
    case CS_BGR24: return "bgr24";
    case CS_BGR32: return "bgra";
    default: return "unknown";
  }
}

Y4mFrameShape ShapeOfY4mFrame(const Y4mFormat& format, int width, int height) {
  Y4mFrameShape shape;
  shape.width[0] = width;
  shape.height[0] = height;
  shape.planes = format.planes;
  shape.bytes_per_sample = format.bytes_per_sample();
  const int across = 1 << format.subsample_w, down = 1 << format.subsample_h;
  for (int p = 1; p < shape.planes; ++p) {
    shape.width[p] = (width + across - 1) / across;
    shape.height[p] = (height + down - 1) / down;
  }
  for (int p = 0; p < shape.planes; ++p)
    shape.bytes += int64_t(shape.width[p]) * shape.height[p] * shape.bytes_per_sample;
  if (format.alpha) shape.bytes += int64_t(width) * height * shape.bytes_per_sample;
  return shape;
}

Y4mFrameShape ShapeOfY4mFrame(unsigned pixel_type, int width, int height) {
  Y4mFormat format;
  format.pixel_type = pixel_type;
  format.planes = pixel_type == CS_Y8 ? 1 : 3;
  format.subsample_w = pixel_type == CS_YV24 ? 0 : 1;
  format.subsample_h = pixel_type == CS_YV24 || pixel_type == CS_YV16 ? 0 : 1;
  return ShapeOfY4mFrame(format, width, height);
}

Y4mFrameShape ShapeOfY4mStream(const Y4mHeader& header) {
  return ShapeOfY4mFrame(header.format, header.width, header.height);
}

Y4mHeader ParseStreamHeader(std::string_view line) {
  if (!line.starts_with(kY4mMagic) || (line.size() > kY4mMagic.size() && line[kY4mMagic.size()] != ' ')) {
    if (auto no_video = MediaStreamMessage(line)) Fail(*no_video);
    if (auto media = MediaFileOf(line)) throw MediaInput(*media);
    Fail("not a y4m stream: it begins with \"" + Printable(line) + "\"");
  }
  Y4mHeader header;
  std::string seen;
  bool has_width = false, has_height = false;
  size_t pos = kY4mMagic.size();
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    const size_t end = std::min(line.find(' ', pos), line.size());
    const std::string_view token = line.substr(pos, end - pos);
    pos = end;
    const char tag = token[0];
    const std::string_view value = token.substr(1);
    if (tag != 'X' && std::string_view("WHFIAC").find(tag) != std::string_view::npos) {
      if (seen.find(tag) != std::string::npos) Fail(std::string("tag ") + tag + " is given twice");
      seen += tag;
    }
    switch (tag) {
      case 'W': header.width = ParseDimension(tag, value), has_width = true; break;
      case 'H': header.height = ParseDimension(tag, value), has_height = true; break;
      case 'F': header.rate = ParseRatio(tag, value); break;
      case 'A': header.aspect = ParseRatio(tag, value); break;
      case 'I': header.interlace = ParseInterlace(value); break;
      case 'C': header.chroma = std::string(value); break;
      case 'X': header.extensions.emplace_back(value); break;
      default: break;  // tags of later revisions of the format
    }
  }
  if (!has_width) Fail("the stream header has no W (width) tag");
  if (!has_height) Fail("the stream header has no H (height) tag");
  std::string why;
  const auto format = FormatOfChroma(header.chroma, &why);
  if (!format) Fail(why);
  header.format = *format;
  header.pixel_type = format->pixel_type;
  header.full_range = MarksFullRange(header.extensions);
  CheckSubsampledSize(header);
  if (ShapeOfY4mStream(header).bytes > kMaxY4mFrameBytes)
    Fail("a " + std::to_string(header.width) + "x" + std::to_string(header.height) +
         " frame is too large (the limit is 1 GiB per frame)");
  return header;
}

std::string FormatStreamHeader(const Y4mHeader& header) {
  std::string line(kY4mMagic);
  line += " W" + std::to_string(header.width) + " H" + std::to_string(header.height);
  // An unknown rate is left out rather than written as 0:0, which some
  // readers refuse.
  if (header.rate.num != 0 || header.rate.den != 0)
    line += " F" + std::to_string(header.rate.num) + ":" + std::to_string(header.rate.den);
  line += " I";
  line += header.interlace;
  line += " A" + std::to_string(header.aspect.num) + ":" + std::to_string(header.aspect.den);
  if (!header.chroma.empty()) line += " C" + header.chroma;
  for (const auto& x : header.extensions) line += " X" + x;
  line += '\n';
  return line;
}

std::optional<std::string> FrameLineProblem(std::string_view line) {
  if (!line.starts_with(kFrameMagic) || (line.size() > kFrameMagic.size() && line[kFrameMagic.size()] != ' '))
    return "bad FRAME header: it begins with \"" + Printable(line) + "\"";
  return std::nullopt;
}

}  // namespace varkel
