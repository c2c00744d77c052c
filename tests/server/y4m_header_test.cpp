// The y4m stream header and FRAME lines: what is accepted, what is refused
// and with which message, and what the writer's header says.
#include <gtest/gtest.h>

#include <string>

#include "server/errors.h"
#include "y4m/y4m.h"
#include "y4m/y4m_writer.h"

namespace varkel {
namespace {

// Turns the outcome of parsing into a string the tables can compare: the message of an InputError,
// or "" when the line is accepted. The message checks below search this string for a non-empty
// text, so a line that is wrongly accepted yields "" and fails them too. Any other exception type
// passes through and fails the test that called it.
std::string ErrorOf(const std::string& line) {
  try {
    ParseStreamHeader(line);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

TEST(Y4mHeader, ReadsEveryTag) {
  const Y4mHeader h =
      ParseStreamHeader("YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=LIMITED");
  EXPECT_EQ(h.width, 720);
  EXPECT_EQ(h.height, 480);
  EXPECT_EQ(h.rate, (Ratio{30000, 1001}));
  EXPECT_EQ(h.aspect, (Ratio{10, 11}));
  EXPECT_EQ(h.interlace, 't');
  EXPECT_EQ(h.image_type(), IT_TFF);
  EXPECT_EQ(h.chroma, "420mpeg2");
  EXPECT_EQ(h.pixel_type, unsigned(CS_YV12));
  // The X that marks an extension tag is not kept: XYSCSS=420MPEG2 is stored as YSCSS=420MPEG2,
  // and the order of the header is preserved.
  EXPECT_EQ(h.extensions, (std::vector<std::string>{"YSCSS=420MPEG2", "COLORRANGE=LIMITED"}));
}

TEST(Y4mHeader, MissingRateAndAspectAreUnknown) {
  const Y4mHeader h = ParseStreamHeader("YUV4MPEG2 W16 H16");
  // 0:0 stands for unknown, both when the tag is absent and when F0:0 is written out. A zero
  // denominator under a nonzero numerator, such as 30000:0, is refused instead.
  EXPECT_EQ(h.rate, (Ratio{0, 0}));
  EXPECT_EQ(h.aspect, (Ratio{0, 0}));
  EXPECT_EQ(h.interlace, '?');
  // Without a C tag the stream is taken as 8-bit 4:2:0.
  EXPECT_EQ(h.pixel_type, unsigned(CS_YV12));
  EXPECT_EQ(ParseStreamHeader("YUV4MPEG2 W16 H16 F0:0 A0:0").rate, (Ratio{0, 0}));
}

TEST(Y4mHeader, ChromaValues) {
  const struct {
    const char* chroma;
    // 0 means the chroma value is accepted but has no pixel type of its own here, as with high bit
    // depths, 4:1:1 and alpha.
    unsigned pixel_type;
  } accepted[] = {{"", CS_YV12},        {"420", CS_YV12},  {"420jpeg", CS_YV12}, {"420mpeg2", CS_YV12},
                  {"420paldv", CS_YV12}, {"422", CS_YV16}, {"444", CS_YV24},     {"mono", CS_Y8},
                  // served through the field conversion alone
                  {"411", 0},           {"420p10", 0},     {"422p16", 0},        {"mono12", 0},
                  {"444alpha", 0}};
  for (const auto& c : accepted) {
    // An empty entry leaves the C tag out altogether rather than writing a C with no value.
    const std::string line = std::string("YUV4MPEG2 W16 H16") + (*c.chroma ? std::string(" C") + c.chroma : "");
    EXPECT_EQ(ParseStreamHeader(line).pixel_type, c.pixel_type) << c.chroma;
  }
  const struct {
    const char* chroma;
    const char* message;
  } refused[] = {
      {"420p32", "32-bit input (C420p32) is not supported"},
      {"mono32", "32-bit input (Cmono32) is not supported"},
      {"420p8", "unknown C value 420p8"},
      {"422p", "unknown C value 422p"},
      {"410", "unknown C value 410"},
      {"420jpegx", "unknown C value 420jpegx"},  // matched exactly, not by prefix
      {"444alphax", "unknown C value 444alphax"},
      {"420alpha", "unknown C value 420alpha"},
  };
  for (const auto& c : refused)
    EXPECT_NE(ErrorOf(std::string("YUV4MPEG2 W16 H16 C") + c.chroma).find(c.message), std::string::npos)
        << c.chroma << ": " << ErrorOf(std::string("YUV4MPEG2 W16 H16 C") + c.chroma);
}

// Each line is matched against a part of its message, so some rows pin the wording from the y4m:
// prefix on and others only the telling part. The two size limits differ: W3000000000 does not fit
// a 32-bit int by itself, while 100000 by 100000 has sides that fit but would need 10,000,000,000
// luma samples.
TEST(Y4mHeader, MalformedHeadersSayWhatWasGiven) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"YUV4MPEG W16 H16", "y4m: not a y4m stream: it begins with \"YUV4MPEG W16 H16\""},
      {"YUV4MPEG2X W16 H16", "not a y4m stream"},
      {"RIFF\x01\x02", "not a y4m stream: it begins with \"RIFF\\x01\\x02\""},
      {"YUV4MPEG2 H16", "y4m: the stream header has no W (width) tag"},
      {"YUV4MPEG2 W16", "y4m: the stream header has no H (height) tag"},
      {"YUV4MPEG2 W-5 H16", "y4m: W must be a positive integer, given -5"},
      {"YUV4MPEG2 W0 H16", "y4m: W must be a positive integer, given 0"},
      {"YUV4MPEG2 W16 H0", "y4m: H must be a positive integer, given 0"},
      {"YUV4MPEG2 W16 H1x", "y4m: H must be a positive integer, given 1x"},
      {"YUV4MPEG2 W3000000000 H16", "y4m: W is too large, given 3000000000"},
      {"YUV4MPEG2 W100000 H100000", "frame is too large"},
      {"YUV4MPEG2 W16 H16 F30", "y4m: F must be a ratio of two integers such as 30000:1001, given 30"},
      {"YUV4MPEG2 W16 H16 F30000:0", "y4m: F has a zero denominator, given 30000:0"},
      {"YUV4MPEG2 W16 H16 F:1001", "given :1001"},
      {"YUV4MPEG2 W16 H16 A10", "y4m: A must be a ratio"},
      {"YUV4MPEG2 W16 H16 A1:0", "y4m: A has a zero denominator"},
      {"YUV4MPEG2 W16 H16 Ix", "y4m: I must be one of p, t, b, m or ?, given x"},
      {"YUV4MPEG2 W16 H16 W32", "y4m: tag W is given twice"},
      {"YUV4MPEG2 W15 H16", "y4m: yuv420p input needs an even width and height, given 15x16"},
      {"YUV4MPEG2 W16 H15 C420jpeg", "given 16x15"},
      {"YUV4MPEG2 W15 H16 C422", "y4m: yuv422p input needs an even width, given 15x16"},
      {"YUV4MPEG2 W18 H16 C411", "y4m: yuv411p input needs a width that is a multiple of 4, given 18x16"},
      {"YUV4MPEG2 W16 H15 C420p10", "y4m: yuv420p10le input needs an even width and height, given 16x15"},
  };
  for (const auto& c : cases)
    EXPECT_NE(ErrorOf(c.line).find(c.message), std::string::npos) << c.line << " gave: " << ErrorOf(c.line);
  // Odd sizes without subsampling are fine.
  EXPECT_EQ(ParseStreamHeader("YUV4MPEG2 W15 H17 C444").width, 15);
  EXPECT_EQ(ParseStreamHeader("YUV4MPEG2 W15 H17 Cmono").height, 17);
  // 4:2:2 halves the chroma horizontally only, so the width must be even but a height of 15 is
  // accepted.
  EXPECT_EQ(ParseStreamHeader("YUV4MPEG2 W16 H15 C422").height, 15);
}

TEST(Y4mHeader, FrameLines) {
  // No value means the line is good. What follows FRAME after a space is not checked against known
  // parameters, but a letter directly after it, as in FRAMES, makes the line bad.
  EXPECT_EQ(FrameLineProblem("FRAME"), std::nullopt);
  EXPECT_EQ(FrameLineProblem("FRAME Ixyz XFOO=1"), std::nullopt);
  for (const char* bad : {"FRAMES", "FRAM", "frame", "JUNK!", ""})
    ASSERT_TRUE(FrameLineProblem(bad).has_value()) << bad;
  EXPECT_EQ(*FrameLineProblem("FRAMEX"), "bad FRAME header: it begins with \"FRAMEX\"");
}

TEST(Y4mHeader, WrittenHeaderKeepsTagsAndDisplayAspect) {
  const Y4mHeader input = ParseStreamHeader(
      "YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=FULL");
  VideoInfo half_height;
  half_height.width = 720, half_height.height = 240, half_height.pixel_type = int(CS_YV12);
  half_height.fps_numerator = 30000, half_height.fps_denominator = 1001;
  EXPECT_EQ(FormatStreamHeader(OutputHeader(half_height, input, 'p')),
            "YUV4MPEG2 W720 H240 F30000:1001 Ip A5:11 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=FULL\n");

  // Unknown pixels are taken as square where they change shape, and stay
  // unknown where they keep it.
  const Y4mHeader unknown = ParseStreamHeader("YUV4MPEG2 W720 H480");
  // Taken as 1:1, pixels going from 720x480 to 720x240 become 1:2. This input had no C tag, and
  // none is written.
  EXPECT_EQ(FormatStreamHeader(OutputHeader(half_height, unknown, 'p')), "YUV4MPEG2 W720 H240 F30000:1001 Ip A1:2\n");
  VideoInfo half_size = half_height;
  half_size.width = 360;
  // Both sides are halved, so the pixel shape is unchanged and the unknown aspect is written as
  // A0:0.
  EXPECT_EQ(FormatStreamHeader(OutputHeader(half_size, unknown, 'p')), "YUV4MPEG2 W360 H240 F30000:1001 Ip A0:0\n");

  VideoInfo no_rate = half_height;
  no_rate.fps_numerator = 0, no_rate.fps_denominator = 0;
  // An unknown rate is left out of the header, unlike an unknown aspect, which is written as A0:0.
  EXPECT_EQ(FormatStreamHeader(OutputHeader(no_rate, unknown, 'p')), "YUV4MPEG2 W720 H240 Ip A1:2\n");
}

// The expected ratio is sar * (in_w * out_h) / (in_h * out_w) in lowest terms: 40:33 with the
// height halved is 40:66, so 20:33. A 0:0 ratio comes back unchanged even when the shape changes,
// so the square-pixel assumption in the header test above is not made by KeepDisplayAspect.
TEST(Y4mHeader, DisplayAspectIsKept) {
  const struct {
    Ratio sar;
    int in_w, in_h, out_w, out_h;
    Ratio expected;
  } cases[] = {
      {{10, 11}, 720, 480, 720, 240, {5, 11}},   // VarkelSelectTopFields
      {{10, 11}, 720, 480, 360, 240, {10, 11}},  // VarkelReduceBy2, VarkelReduceBy2At60
      {{1, 1}, 1920, 1080, 1920, 540, {1, 2}},
      {{40, 33}, 720, 480, 720, 240, {20, 33}},
      {{0, 0}, 720, 480, 720, 240, {0, 0}},
      {{0, 1}, 720, 480, 720, 240, {0, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KeepDisplayAspect(c.sar, c.in_w, c.in_h, c.out_w, c.out_h), c.expected)
        << c.sar.num << ":" << c.sar.den << " " << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h;
}

// An input header as long as a header may be, with no aspect and short
// sizes, gives an output header with more in its fields: what varkel
// writes, varkel reads, giving up the last extensions for it.
TEST(Y4mHeader, TheLongestInputHeaderGivesAHeaderVarkelReads) {
  std::string line = "YUV4MPEG2 W16 H16 F25:1 It";
  // Each round adds exactly 11 characters: " XPAD=" and five digits, the leading 1 of 100000 + n
  // being cut off to keep the zeros. The 11 in the condition must match that length, or the resize
  // below could cut tags instead of padding the last one.
  for (int n = 0; line.size() + 11 < kMaxY4mLineLength; ++n) line += " XPAD=" + std::to_string(100000 + n).substr(1);
  line.resize(kMaxY4mLineLength - 1, 'p');
  // The limit counts the newline, which the parser is not given, hence the 1 added here and the
  // last character removed from the written header below.
  ASSERT_EQ(line.size() + 1, kMaxY4mLineLength);
  const Y4mHeader input = ParseStreamHeader(line);
  VideoInfo out;
  // Every field grows: W and H by two characters each, the rate from 25:1 to 30000:1001, and the
  // change of shape from 1:1 to 2:1 adds an A1:2 tag. The input was already at the limit, so
  // extensions have to go.
  out.width = 4000, out.height = 2000, out.fps_numerator = 30000, out.fps_denominator = 1001;
  out.pixel_type = int(input.pixel_type);
  const std::string written = FormatStreamHeader(OutputHeader(out, input, 'p'));
  EXPECT_LE(written.size(), kMaxY4mLineLength);
  // Checked through ErrorOf first, so that a refused header shows its message before the direct
  // parse below throws.
  EXPECT_EQ(ErrorOf(written.substr(0, written.size() - 1)), "");
  const Y4mHeader again = ParseStreamHeader(written.substr(0, written.size() - 1));
  ASSERT_FALSE(again.extensions.empty());
  // The first extension must survive, since room is made from the end of the list; front() needs
  // the non-empty check before it.
  EXPECT_EQ(again.extensions.front(), input.extensions.front());
}

}  // namespace
}  // namespace varkel
