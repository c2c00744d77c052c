// 4:2:2 10-bit interleaved input whose two fields are of two colours must
// reach the functions with each field its own colour, or the functions'
// output mixes them: converted by the element itself, and with
// videoconvert in front of it (which hands the element the input as it
// came, now that the element takes it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/gst/gst_fixture.h"

namespace varkel::test {
namespace {

constexpr int kWidth = 64, kHeight = 32;

// A colour as 8-bit BT.601 limited range codes; the input holds each
// times 4 in 10 bits.
struct Colour {
  const char* name;
  int y, u, v;
};
constexpr Colour kRed{"red", 81, 90, 240};
constexpr Colour kBlue{"blue", 41, 240, 110};

// One I422_10LE frame: every even row (the top field) `top`, every odd
// row `bottom`.
GstBuffer* TwoColourFrame(const GstVideoInfo& info, const Colour& top, const Colour& bottom, int n) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstVideoFrame frame;
  EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
  for (int component = 0; component < 3; ++component) {
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, component));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, component);
    for (int row = 0; row < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, component); ++row) {
      const Colour& colour = row % 2 == 0 ? top : bottom;
      const int code = 4 * (component == 0 ? colour.y : component == 1 ? colour.u : colour.v);
      auto* samples = reinterpret_cast<uint16_t*>(data + ptrdiff_t(row) * stride);
      for (int x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&frame, component); ++x) samples[x] = uint16_t(code);
    }
  }
  gst_video_frame_unmap(&frame);
  GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = n * GST_SECOND / 25;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
  return buffer;
}

// Where a plane strays from `code` by more than 1, as "U (3, 7) is 164", or
// "".
std::string FirstStray(const Plane& plane, const char* name, int code) {
  for (int y = 0; y < plane.height; ++y)
    for (int x = 0; x < plane.width; ++x)
      if (std::abs(plane.at(x, y) - code) > 1)
        return std::string(name) + " (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(plane.at(x, y));
  return "";
}

class ConvertedFieldsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ConvertedFieldsTest, KeepEachFieldItsOwnColourOnTheWayToTheFunctions) {
  const std::string before = GetParam();
  if (!before.empty()) {
    GstElementFactory* factory = gst_element_factory_find(before.c_str());
    if (factory == nullptr) GTEST_SKIP() << before << " is needed (Debian: gstreamer1.0-plugins-base)";
    gst_object_unref(factory);
  }
  const std::string caps = "video/x-raw,format=I422_10LE,width=" + std::to_string(kWidth) +
                           ",height=" + std::to_string(kHeight) +
                           ",framerate=25/1,interlace-mode=interleaved,field-order=top-field-first";
  const GstVideoInfo in = InfoOf(caps);
  const struct {
    const char* script;
    bool top_first_out;  // the first output frame is of the top field
    int frames_per_input;
  } scripts[] = {
      {"VarkelReduceBy2()", true, 1},
      {"VarkelSelectTopFields()", true, 1},
      {"VarkelReduceBy2At60(1)", true, 2},
      {"VarkelReduceBy2At60(0)", false, 2},
  };
  for (const auto& s : scripts) {
    for (const auto& [top, bottom] : {std::pair{kRed, kBlue}, std::pair{kBlue, kRed}}) {
      SCOPED_TRACE(std::string(s.script) + ", top field " + top.name + ", bottom field " + bottom.name);
      Harness harness({s.script}, before, "");
      harness.SetInputCaps(caps);
      constexpr int kInputFrames = 2;
      for (int n = 0; n < kInputFrames; ++n) ASSERT_EQ(harness.Push(TwoColourFrame(in, top, bottom, n)), GST_FLOW_OK);
      const CapsPtr out_caps = harness.OutputCaps();
      ASSERT_TRUE(out_caps);
      GstVideoInfo out;
      ASSERT_TRUE(gst_video_info_from_caps(&out, out_caps.get()));
      const std::vector<BufferPtr> output = harness.PullAll();
      ASSERT_EQ(output.size(), size_t(kInputFrames * s.frames_per_input));
      for (size_t i = 0; i < output.size(); ++i) {
        SCOPED_TRACE("output frame " + std::to_string(i));
        const bool of_top = s.frames_per_input == 1 || (i % 2 == 0) == s.top_first_out;
        const Colour& colour = of_top ? top : bottom;
        const Frame frame = ReadOutput(output[i].get(), out);
        EXPECT_EQ(FirstStray(frame.y, "Y", colour.y), "");
        EXPECT_EQ(FirstStray(frame.u, "U", colour.u), "");
        EXPECT_EQ(FirstStray(frame.v, "V", colour.v), "");
      }
      for (const auto& message : harness.Messages()) EXPECT_NE(message.type, GST_MESSAGE_ERROR) << message.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConvertedFieldsTest, ::testing::Values("", "videoconvert"),
                         [](const auto& info) {
                           return std::string(*info.param ? "videoconvert_first" : "by_the_element");
                         });

}  // namespace
}  // namespace varkel::test
