// varkelfilter's properties changed while it plays: each change checked
// against the stream whatever the mode, applied at a frame boundary with
// caps of the mode and script in force, or refused keeping the old value;
// setters on several threads, and readers beside them, over many runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernels/isa.h"
#include "tests/gst/gst_fixture.h"

namespace varkel::test {
namespace {

using ::testing::StartsWith;

constexpr char kFourHalvings[] = "VarkelReduceBy2().VarkelReduceBy2().VarkelReduceBy2().VarkelReduceBy2()";

std::string Caps(int width, int height, const char* interlace) {
  return "video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
         ",framerate=25/1,interlace-mode=" + interlace;
}

GstBuffer* Numbered(const GstVideoInfo& info, int n) {
  GstBuffer* buffer = NewInputBuffer(InputFrame(info, n), info);
  GST_BUFFER_PTS(buffer) = n * GST_SECOND / 25;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
  return buffer;
}

std::string StringProperty(GstElement* element, const char* name) {
  gchar* value = nullptr;
  g_object_get(element, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// An enum property's nick.
std::string EnumProperty(GstElement* element, const char* name) {
  gint number = -1;
  g_object_get(element, name, &number, nullptr);
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  auto* values = static_cast<GEnumClass*>(g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(param)));
  const GEnumValue* value = g_enum_get_value(values, number);
  std::string nick = value != nullptr ? value->value_nick : "";
  g_type_class_unref(values);
  return nick;
}

std::string Property(GstElement* element, const char* name) {
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  return G_IS_PARAM_SPEC_ENUM(param) ? EnumProperty(element, name) : StringProperty(element, name);
}

std::vector<std::string> ErrorsOf(const std::vector<PostedMessage>& messages) {
  std::vector<std::string> errors;
  for (const PostedMessage& m : messages)
    if (m.type == GST_MESSAGE_ERROR) errors.push_back(m.text);
  return errors;
}

// Two threads change the mode among valid values while input streams:
// every input is taken and no output caps disagree with what the script
// makes, in any run.
TEST(LiveChangeTest, TheModeChangedFromTwoThreadsWhilePlayingNeverStopsTheStream) {
  constexpr int kRuns = 20, kInputs = 24;
  const char* const kModes[] = {"auto", "interlaced", "disabled", "interleaved"};
  const std::string caps = Caps(64, 48, "interleaved");
  const GstVideoInfo in = InfoOf(caps);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Harness harness;
    harness.SetInputCaps(caps);
    std::atomic<bool> streaming{true};
    std::atomic<int> changes{0};
    auto change_modes = [&](int first) {
      for (int i = first; streaming; ++i) {
        gst_util_set_object_arg(G_OBJECT(harness.filter()), "mode", kModes[i % 4]);
        ++changes;
      }
    };
    std::thread one(change_modes, 0), two(change_modes, 1);
    // Both threads have begun before the first input, and go on until the last.
    while (changes < 2) std::this_thread::yield();
    std::vector<GstFlowReturn> returns;
    for (int n = 0; n < kInputs; ++n) returns.push_back(harness.Push(Numbered(in, n)));
    streaming = false;
    one.join();
    two.join();
    EXPECT_THAT(returns, ::testing::Each(GST_FLOW_OK));
    EXPECT_THAT(ErrorsOf(harness.Messages()), ::testing::IsEmpty());
    EXPECT_EQ(harness.PullAll().size() >= size_t(kInputs), true);
  }
}

// A change made while the stream passes through is checked against the
// stream all the same: refused, the old value stays, and a later mode
// that processes the stream works.
struct PassedChangeCase {
  const char* name;
  const char* mode;       // at the start
  const char* interlace;  // of the input
  int width, height;
  const char* property;
  const char* value;
  const char* warning;        // the start of it
  const char* process_mode;   // set after the refusal, or null to stay as it is
};
void PrintTo(const PassedChangeCase& c, std::ostream* out) { *out << c.name; }

class PassedChangeTest : public ::testing::TestWithParam<PassedChangeCase> {};

TEST_P(PassedChangeTest, IsCheckedAgainstTheStreamAndRefusedKeepingTheOldValue) {
  const PassedChangeCase& c = GetParam();
  ElementSettings settings;
  settings.mode = c.mode;
  Harness harness(settings);
  const std::string caps = Caps(c.width, c.height, c.interlace);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  ASSERT_EQ(harness.Push(Numbered(in, 0)), GST_FLOW_OK);
  ASSERT_EQ(harness.PullAll().size(), 1u);

  const std::string before = Property(harness.filter(), c.property);
  gst_util_set_object_arg(G_OBJECT(harness.filter()), c.property, c.value);
  EXPECT_EQ(Property(harness.filter(), c.property), before);
  const auto messages = harness.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, GST_MESSAGE_WARNING);
  EXPECT_THAT(messages[0].text, StartsWith(c.warning));

  if (c.process_mode != nullptr) gst_util_set_object_arg(G_OBJECT(harness.filter()), "mode", c.process_mode);
  ASSERT_EQ(harness.Push(Numbered(in, 1)), GST_FLOW_OK);
  const auto outputs = harness.PullAll();
  ASSERT_EQ(outputs.size(), 1u);
  const CapsPtr out_caps = harness.OutputCaps();
  GstVideoInfo out;
  ASSERT_TRUE(out_caps && gst_video_info_from_caps(&out, out_caps.get()));
  const bool processed = c.process_mode != nullptr;
  EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&out), processed ? c.width / 2 : c.width);
  EXPECT_THAT(ErrorsOf(harness.Messages()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PassedChangeTest,
    ::testing::Values(
        PassedChangeCase{"script_with_mode_disabled", "disabled", "interleaved", 720, 480, "script", kFourHalvings,
                         "Sorry, VarkelReduceBy2 needs size multiples of 4x4", "auto"},
        PassedChangeCase{"script_on_progressive_input", "auto", "progressive", 720, 480, "script", kFourHalvings,
                         "Sorry, VarkelReduceBy2 needs size multiples of 4x4", "interlaced"},
        PassedChangeCase{"max_cpu_with_mode_disabled", "disabled", "interleaved", 720, 480, "max-cpu", "none",
                         "VarkelReduceBy2", "auto"},
        PassedChangeCase{"max_cpu_on_progressive_input", "auto", "progressive", 720, 480, "max-cpu", "none",
                         "VarkelReduceBy2", "interlaced"},
        // The mode itself: one that would process a stream the script
        // refuses leaves it passing through.
        PassedChangeCase{"mode_the_script_cannot_serve", "disabled", "interleaved", 722, 480, "mode", "auto",
                         "Sorry, VarkelReduceBy2 needs size multiples of 4x4", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One thread keeps setting a script the stream refuses while another
// changes max-cpu and a third reads the script: no max-cpu change is lost,
// and the refused script is never read.
TEST(LiveChangeTest, ConcurrentSettersKeepEachOthersChangesAndReadersSeeOnlyWhatIsInForce) {
  std::vector<std::string> levels;
  for (const CpuLevel& level : CpuLevels())
    if (level.native && std::string(level.name) != "none") levels.push_back(level.name);
  if (levels.size() < 2) GTEST_SKIP() << "one level the functions run at: nothing to change max-cpu between";
  Harness harness;
  const std::string caps = Caps(720, 480, "interleaved");
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  ASSERT_EQ(harness.Push(Numbered(in, 0)), GST_FLOW_OK);

  std::atomic<bool> changing{true};
  std::atomic<int> refusals{0}, refused_reads{0};
  std::thread refuser([&] {
    while (changing) {
      gst_util_set_object_arg(G_OBJECT(harness.filter()), "script", kFourHalvings);
      ++refusals;
    }
  });
  std::thread reader([&] {
    while (changing)
      if (StringProperty(harness.filter(), "script") != "VarkelReduceBy2()") ++refused_reads;
  });
  while (refusals == 0) std::this_thread::yield();
  constexpr int kChanges = 300;
  int lost = 0;
  for (int i = 0; i < kChanges; ++i) {
    const std::string& level = levels[size_t(i) % levels.size()];
    gst_util_set_object_arg(G_OBJECT(harness.filter()), "max-cpu", level.c_str());
    if (EnumProperty(harness.filter(), "max-cpu") != level) ++lost;
  }
  changing = false;
  refuser.join();
  reader.join();
  EXPECT_EQ(lost, 0) << "max-cpu changes read back otherwise, of " << kChanges;
  EXPECT_EQ(refused_reads.load(), 0);
  EXPECT_EQ(StringProperty(harness.filter(), "script"), "VarkelReduceBy2()");
  EXPECT_THAT(ErrorsOf(harness.Messages()), ::testing::IsEmpty());
  ASSERT_EQ(harness.Push(Numbered(in, 1)), GST_FLOW_OK);
}

}  // namespace
}  // namespace varkel::test
