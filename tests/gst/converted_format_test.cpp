// Input of every format the element converts, through the element and
// through `varkel run` on the same frames: the same bytes, since both
// convert it field by field with the same conversion. The element runs
// under GstHarness, so that a cross build checks it under its emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/cli/cli_fixture.h"
#include "tests/gst/gst_fixture.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;

constexpr int kWidth = 64, kHeight = 48, kFrames = 4;

struct ConvertedFormatCase {
  const char* caps_format;
  const char* y4m_chroma;  // the y4m C value of the same layout
  int bits;
};
void PrintTo(const ConvertedFormatCase& c, std::ostream* out) { *out << c.caps_format; }

class ConvertedFormatTest : public CliTest, public ::testing::WithParamInterface<ConvertedFormatCase> {};

// Random samples of `bits` bits, little-endian above 8.
std::string RandomSamples(size_t bytes, int bits, uint32_t seed) {
  std::mt19937 random(seed);
  std::string raw(bytes, '\0');
  if (bits == 8) {
    for (char& byte : raw) byte = char(random());
    return raw;
  }
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const uint16_t sample = uint16_t(random() & ((1u << bits) - 1));
    raw[i] = char(sample & 0xff);
    raw[i + 1] = char(sample >> 8);
  }
  return raw;
}

// The payload of a y4m file of 4:2:0 frames of width x height.
std::string Y4mPayloads(const std::string& y4m, int width, int height) {
  const size_t frame = size_t(width) * height * 3 / 2;
  std::string payloads;
  size_t at = y4m.find('\n') + 1;
  while (at < y4m.size()) {
    at = y4m.find('\n', at) + 1;
    payloads += y4m.substr(at, frame);
    at += frame;
  }
  return payloads;
}

std::string OutputBytes(GstBuffer* buffer, const GstVideoInfo& info) {
  const Frame frame = ReadOutput(buffer, info);
  std::string bytes;
  for (const Plane* plane : {&frame.y, &frame.u, &frame.v}) bytes.append(plane->bytes.begin(), plane->bytes.end());
  return bytes;
}

TEST_P(ConvertedFormatTest, GivesTheBytesOfVarkelRunOnTheSameFrames) {
  const ConvertedFormatCase& c = GetParam();
  const std::string caps = "video/x-raw,format=" + std::string(c.caps_format) + ",width=" + std::to_string(kWidth) +
                           ",height=" + std::to_string(kHeight) +
                           ",framerate=25/1,interlace-mode=interleaved,field-order=top-field-first";
  const GstVideoInfo info = InfoOf(caps);
  // GStreamer's planes lie end to end at this size, as y4m's do.
  gsize planes = 0;
  for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p)
    planes += gsize(GST_VIDEO_INFO_PLANE_STRIDE(&info, p)) * gsize(GST_VIDEO_INFO_COMP_HEIGHT(&info, p));
  ASSERT_EQ(planes, GST_VIDEO_INFO_SIZE(&info));
  const size_t frame_bytes = GST_VIDEO_INFO_SIZE(&info);
  const std::string raw = RandomSamples(frame_bytes * kFrames, c.bits, uint32_t(c.bits * 131 + frame_bytes));
  // Grey is full range in GStreamer unless the caps say otherwise.
  const bool full_range = GST_VIDEO_INFO_COLORIMETRY(&info).range == GST_VIDEO_COLOR_RANGE_0_255;
  std::string y4m = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F25:1 It A1:1 C" +
                    c.y4m_chroma + (full_range ? " XCOLORRANGE=FULL" : "") + "\n";
  for (int n = 0; n < kFrames; ++n) y4m += "FRAME\n" + raw.substr(n * frame_bytes, frame_bytes);
  WriteFile(Path("capture.y4m"), y4m);

  for (const char* script : {"VarkelReduceBy2()", "VarkelReduceBy2At60(1)"}) {
    SCOPED_TRACE(script);
    const Outcome varkel = Varkel("run -i capture.y4m -o varkel.y4m " + Quote(script));
    ASSERT_EQ(varkel.status, 0) << varkel.err;
    EXPECT_THAT(varkel.err, HasSubstr("field by field"));
    const std::string expected = ReadFile(Path("varkel.y4m"));

    Harness harness({script});
    harness.SetInputCaps(caps);
    for (int n = 0; n < kFrames; ++n) {
      GstBuffer* buffer = gst_buffer_new_memdup(raw.data() + n * frame_bytes, frame_bytes);
      GST_BUFFER_PTS(buffer) = n * GST_SECOND / 25;
      GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
      ASSERT_EQ(harness.Push(buffer), GST_FLOW_OK);
    }
    const CapsPtr out_caps = harness.OutputCaps();
    GstVideoInfo out;
    ASSERT_TRUE(out_caps && gst_video_info_from_caps(&out, out_caps.get()));
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&out), GST_VIDEO_FORMAT_I420);
    // Grey's full range goes on where I420's caps would say limited.
    EXPECT_EQ(GST_VIDEO_INFO_COLORIMETRY(&out).range, GST_VIDEO_INFO_COLORIMETRY(&info).range);
    std::string got;
    for (const BufferPtr& buffer : harness.PullAll()) got += OutputBytes(buffer.get(), out);
    const std::string payloads = Y4mPayloads(expected, GST_VIDEO_INFO_WIDTH(&out), GST_VIDEO_INFO_HEIGHT(&out));
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(got.size(), payloads.size());
    EXPECT_TRUE(got == payloads) << "the bytes differ";
    EXPECT_THAT(harness.Messages(), ::testing::IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ConvertedFormatTest,
                         ::testing::Values(ConvertedFormatCase{"I420_10LE", "420p10", 10},
                                           ConvertedFormatCase{"I420_12LE", "420p12", 12},
                                           ConvertedFormatCase{"Y42B", "422", 8},
                                           ConvertedFormatCase{"I422_10LE", "422p10", 10},
                                           ConvertedFormatCase{"I422_12LE", "422p12", 12},
                                           ConvertedFormatCase{"Y41B", "411", 8},
                                           ConvertedFormatCase{"Y444", "444", 8},
                                           ConvertedFormatCase{"Y444_10LE", "444p10", 10},
                                           ConvertedFormatCase{"Y444_12LE", "444p12", 12},
                                           ConvertedFormatCase{"Y444_16LE", "444p16", 16},
                                           ConvertedFormatCase{"GRAY8", "mono", 8},
                                           ConvertedFormatCase{"GRAY16_LE", "mono16", 16}),
                         [](const auto& info) { return std::string(info.param.caps_format); });

// What the conversion cannot take is refused at negotiation, in words
// that say why.
TEST(ConvertedFormatRefusalTest, AHeightWithoutWholeChromaRowsPerFieldIsRefusedWithTheReason) {
  Harness harness;
  harness.SetInputCaps("video/x-raw,format=I422_10LE,width=64,height=50,framerate=25/1,interlace-mode=interleaved");
  const GstVideoInfo in = InfoOf("video/x-raw,format=I422_10LE,width=64,height=50,framerate=25/1");
  EXPECT_EQ(harness.Push(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr)),
            GST_FLOW_NOT_NEGOTIATED);
  const auto messages = harness.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].type, GST_MESSAGE_ERROR);
  EXPECT_EQ(messages[0].text, "varkelfilter: I422_10LE input: converting fields to 8-bit 4:2:0 needs a height that is "
                              "a multiple of 4, given 50");
}

}  // namespace
}  // namespace varkel::test
