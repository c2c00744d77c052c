/*
 * Turns the text lines of a YUV4MPEG2 stream into a checked Y4mHeader and back, and works out the
 * plane sizes of a frame. ParseStreamHeader splits the line at spaces and passes tag values to
 * small parsers, which throw InputError through Fail. The pixel type, the even-size check and the
 * frame size limit come after the loop, because they depend on several tags that may stand in any
 * order. PixelTypeOfChroma and FrameLineProblem report a bad value to their caller instead of
 * throwing. No function keeps state between calls.
 */
#include "y4m.h"

#include <charconv>
#include <climits>

#include "errors.h"
#include "media_formats.h"

namespace varkel {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw InputError("y4m: " + what); }

// Up to 40 bytes of `text` with anything unprintable escaped, for messages
// about streams that are not what they claim.
std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    // Without the unsigned cast, a byte such as 0xff could be negative where char is signed, and
    // the shift below would index outside kHex.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Quotes and backslashes are escaped too, so that text placed between quotes in a message
    // stays unambiguous. A newline comes out as \x0a.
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
  // Eighteen digits at most reach 10^18 - 1, which fits uint64_t with room to spare. Leading zeros
  // count towards the limit.
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so "12a" parses as 12 with `end`
  // short of the text. Comparing `end` refuses it.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int ParseDimension(char tag, std::string_view value) {
  const auto number = ParseDigits(value);
  if (!number || *number == 0)
    Fail(std::string(1, tag) + " must be a positive integer, given " + Printable(value));
  // Checked before the narrowing cast below, which would otherwise change the value.
  if (*number > uint64_t(INT_MAX)) Fail(std::string(1, tag) + " is too large, given " + Printable(value));
  return int(*number);
}

Ratio ParseRatio(char tag, std::string_view value) {
  const std::string name(1, tag);
  const size_t colon = value.find(':');
  // A missing colon leaves both parts nullopt, so it ends in the same message as a part that is
  // not a number. A second colon fails in the denominator's digits.
  const auto num = colon == std::string_view::npos ? std::nullopt : ParseDigits(value.substr(0, colon));
  const auto den = colon == std::string_view::npos ? std::nullopt : ParseDigits(value.substr(colon + 1));
  if (!num || !den || *num > UINT32_MAX || *den > UINT32_MAX)
    Fail(name + " must be a ratio of two integers such as " + (tag == 'F' ? "30000:1001" : "10:11") + ", given " +
         Printable(value));
  // 0:0 passes, as it stands for an unknown ratio, while 25:0 is refused.
  if (*den == 0 && *num != 0) Fail(name + " has a zero denominator, given " + Printable(value));
  return Ratio{uint32_t(*num), uint32_t(*den)};
}

char ParseInterlace(std::string_view value) {
  if (value.size() != 1 || std::string_view("ptbm?").find(value[0]) == std::string_view::npos)
    Fail("I must be one of p, t, b, m or ?, given " + Printable(value));
  return value[0];
}

// The bit depth written after a high-depth C value such as 420p10 or
// mono16, or 0.
int HighBitDepth(std::string_view chroma) {
  std::string_view digits;
  // Plain "mono" leaves no digits, so the result is 0. For 420p10 the digits start after the 'p'
  // at index 3.
  if (chroma.starts_with("mono")) digits = chroma.substr(4);
  else if (chroma.size() > 4 && chroma[3] == 'p') digits = chroma.substr(4);
  const auto depth = ParseDigits(digits);
  // Depths of 9 to 32 count as high. 420p8 gives 0, so the caller reports it as an unknown value.
  return depth && *depth > 8 && *depth <= 32 ? int(*depth) : 0;
}

// Needs pixel_type, width and height already set. 4:2:0 halves both dimensions and 4:2:2 only the
// width, so 640x481 is refused for YV12 but accepted for YV16.
void CheckEvenForSubsampling(const Y4mHeader& h) {
  const bool halves_width = h.pixel_type != CS_YV24 && h.pixel_type != CS_Y8;
  const bool halves_height = h.pixel_type == CS_YV12;
  if ((halves_width && h.width % 2) || (halves_height && h.height % 2))
    Fail(std::string(PixelTypeName(h.pixel_type)) + " input needs an even " +
         (halves_height ? "width and height" : "width") + ", given " + std::to_string(h.width) + "x" +
         std::to_string(h.height));
}

}  // namespace

std::optional<unsigned> PixelTypeOfChroma(std::string_view chroma, std::string* why) {
  // A header without a C tag is taken as 4:2:0. The 4:2:0 variants listed here all map to the same
  // pixel type.
  if (chroma.empty() || chroma == "420" || chroma == "420jpeg" || chroma == "420mpeg2" || chroma == "420paldv")
    return CS_YV12;
  if (chroma == "422") return CS_YV16;
  if (chroma == "444") return CS_YV24;
  if (chroma == "mono") return CS_Y8;
  if (why) {
    // The reason separates known layouts of a higher bit depth from values not recognised at all.
    if (const int depth = HighBitDepth(chroma))
      *why = std::to_string(depth) + "-bit input (C" + Printable(chroma) +
             ") is not supported; give 8-bit video, e.g. ffmpeg's -pix_fmt yuv420p";
    else
      *why = "unknown C value " + Printable(chroma) + " (8-bit 420, 420jpeg, 420mpeg2, 420paldv, 422, 444 and mono are served)";
  }
  return std::nullopt;
}

std::string ChromaOfPixelType(unsigned pixel_type) {
  switch (pixel_type) {
    case CS_YV16: return "422";
    case CS_YV24: return "444";
    case CS_Y8: return "mono";
    // Any type without a case of its own, CS_YV12 included, is described as 4:2:0.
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

Y4mFrameShape ShapeOfY4mFrame(unsigned pixel_type, int width, int height) {
  Y4mFrameShape shape;
  shape.width[0] = width;
  shape.height[0] = height;
  const bool mono = pixel_type == CS_Y8;
  const bool full_width = pixel_type == CS_YV24;
  const bool full_height = pixel_type == CS_YV24 || pixel_type == CS_YV16;
  shape.planes = mono ? 1 : 3;
  // Mono skips this loop, leaving the sizes of planes 1 and 2 at zero. Odd sizes round up: a 5x3
  // YV12 frame has chroma planes of 3x2, so it takes 15 + 6 + 6 = 27 bytes.
  for (int p = 1; p < shape.planes; ++p) {
    shape.width[p] = full_width ? width : (width + 1) / 2;
    shape.height[p] = full_height ? height : (height + 1) / 2;
  }
  for (int p = 0; p < shape.planes; ++p) shape.bytes += int64_t(shape.width[p]) * shape.height[p];
  return shape;
}

Y4mHeader ParseStreamHeader(std::string_view line) {
  // The magic must be the whole first word: "YUV4MPEG2" alone passes this test, but "YUV4MPEG2x"
  // does not.
  if (!line.starts_with(kY4mMagic) || (line.size() > kY4mMagic.size() && line[kY4mMagic.size()] != ' '))
    Fail(MediaStreamMessage(line).value_or("not a y4m stream: it begins with \"" + Printable(line) + "\""));
  Y4mHeader header;
  std::string seen;
  bool has_width = false, has_height = false;
  size_t pos = kY4mMagic.size();
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    // At the last tag find returns npos, which min brings back to the end of the line.
    const size_t end = std::min(line.find(' ', pos), line.size());
    const std::string_view token = line.substr(pos, end - pos);
    pos = end;
    // Spaces were skipped above, so the token holds at least its tag character. The value after it
    // may be empty.
    const char tag = token[0];
    const std::string_view value = token.substr(1);
    // Tags that set a single field may appear once, so that a later one cannot silently replace
    // the first. X and unknown tags may repeat.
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
  // header.chroma is still empty when no C tag was given, which selects YV12.
  const auto pixel_type = PixelTypeOfChroma(header.chroma, &why);
  if (!pixel_type) Fail(why);
  header.pixel_type = *pixel_type;
  CheckEvenForSubsampling(header);
  if (ShapeOfY4mFrame(header.pixel_type, header.width, header.height).bytes > kMaxY4mFrameBytes)
    Fail("a " + std::to_string(header.width) + "x" + std::to_string(header.height) +
         " frame is too large (the limit is 1 GiB per frame)");
  return header;
}

// Writes the chroma text as it stands in the header and does not consult pixel_type, so code that
// changes one must keep the other in step.
std::string FormatStreamHeader(const Y4mHeader& header) {
  std::string line(kY4mMagic);
  line += " W" + std::to_string(header.width) + " H" + std::to_string(header.height);
  // An unknown rate is left out rather than written as 0:0, which some
  // readers refuse.
  if (header.rate.num != 0 || header.rate.den != 0)
    line += " F" + std::to_string(header.rate.num) + ":" + std::to_string(header.rate.den);
  line += " I";
  line += header.interlace;
  // Unlike the rate, an unknown aspect is written out, as A0:0.
  line += " A" + std::to_string(header.aspect.num) + ":" + std::to_string(header.aspect.den);
  if (!header.chroma.empty()) line += " C" + header.chroma;
  for (const auto& x : header.extensions) line += " X" + x;
  line += '\n';
  return line;
}

// "FRAME" and "FRAME Ip" pass, while "FRAMES" is refused because a space must follow the magic.
// The problem is returned, not thrown, so that a caller can record it as damage to the stream.
std::optional<std::string> FrameLineProblem(std::string_view line) {
  if (!line.starts_with(kFrameMagic) || (line.size() > kFrameMagic.size() && line[kFrameMagic.size()] != ' '))
    return "bad FRAME header: it begins with \"" + Printable(line) + "\"";
  return std::nullopt;
}

}  // namespace varkel
