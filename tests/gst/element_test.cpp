// varkelfilter through GstHarness: caps both ways, the bytes and the route
// every output takes, timestamps, field-order warnings, refusals, settings
// errors, renegotiation, flushes, end of stream and what teardown leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "gst/input_clip.h"
#include "gst/output_buffer.h"
#include "gst/session.h"
#include "kernels/isa.h"
#include "runtime/memory_clip.h"
#include "tests/gst/gst_fixture.h"

namespace varkel::test {
namespace {

using gst::OutputRoute;
using gst::Session;
using ::testing::HasSubstr;

// Interlaced capture caps of a size and format; `extra` adds or overrides
// fields.
std::string Caps(int width, int height, const std::string& extra = "", const char* format = "I420") {
  // `extra` goes on last and is joined as it stands, so it must begin with a comma. A field it
  // names again comes after the built-in one and wins: with ",framerate=25/1" the string holds
  // 30000/1001 and then 25/1, and the caps end up with 25/1.
  return "video/x-raw,format=" + std::string(format) + ",width=" + std::to_string(width) +
         ",height=" + std::to_string(height) +
         ",framerate=30000/1001,pixel-aspect-ratio=10/11,interlace-mode=interleaved,field-order=top-field-first" +
         extra;
}

// Stamps the buffer in place and returns the same pointer, with no reference added, so that a call
// can sit inside Push(). The decoding time is left alone; SegmentClipTest sets its own.
GstBuffer* TimedBuffer(GstBuffer* buffer, GstClockTime pts, GstClockTime duration, guint64 offset) {
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  GST_BUFFER_OFFSET(buffer) = offset;
  return buffer;
}

// Reads the caps as they stand at the call. The tests call this after a push, and call it again
// after a change of size, script or mode, since an earlier result describes the earlier stream.
GstVideoInfo OutputInfo(const Harness& harness) {
  const CapsPtr caps = harness.OutputCaps();
  GstVideoInfo info;
  EXPECT_TRUE(caps && gst_video_info_from_caps(&info, caps.get()));
  return info;
}

// These counts are static and cover the whole process, so each harness, session and held buffer of
// the test must be gone before this is called. That is why the teardown tests keep their harness
// in an inner block.
void ExpectNoLiveHostObjects() {
  EXPECT_EQ(Session::Live(), 0);
  EXPECT_EQ(Session::LiveLeases(), 0);
  EXPECT_EQ(gst::InputClip::LiveMappings(), 0);
  EXPECT_EQ(HostClipCount::Live(), 0);
}

// What output `index` of an input frame must hold.
using Expectation = std::function<Frame(const Frame& source, int index)>;

// These five give the expected-frame helpers one signature so that a table can hold them.
// Functions that make one frame per input ignore the index.
Frame ReduceBy2(const Frame& f, int) { return ExpectedReduceBy2(f); }
Frame SelectTopFields(const Frame& f, int) { return ExpectedSelectTopFields(f); }
// The helper's second argument picks the bottom field. Here index 0 gives false, the top field,
// and index 1 the bottom; BottomFieldFirst turns that round, so its index 0 is the bottom field.
Frame TopFieldFirst(const Frame& f, int index) { return ExpectedReduceBy2At60(f, index == 1); }
Frame BottomFieldFirst(const Frame& f, int index) { return ExpectedReduceBy2At60(f, index == 0); }
// Nested in the order the script runs: the inner call halves the height, the outer one halves both
// sizes. 720x480 becomes 720x240 and then 360x120.
Frame SelectThenReduce(const Frame& f, int) { return ExpectedReduceBy2(ExpectedSelectTopFields(f)); }

// ---------------------------------------------------------------------------
// Caps.

struct CapsCase {
  const char* script;
  // Owned text, because Caps() builds it at run time; the two pointers beside it refer to
  // literals, which last as long as the program.
  std::string input;
  const char* output;
};
// GoogleTest finds this by argument-dependent lookup and prints it for a failing case, in place of
// a dump of the struct's bytes. The same holds for the other PrintTo functions below.
void PrintTo(const CapsCase& c, std::ostream* out) { *out << c.script << " on " << c.input; }

class OutputCapsTest : public ::testing::TestWithParam<CapsCase> {};

TEST_P(OutputCapsTest, CarrySizeRateAspectAndProgressiveFrames) {
  const CapsCase& c = GetParam();
  Harness harness({c.script});
  harness.SetInputCaps(c.input);
  const GstVideoInfo in = InfoOf(c.input);
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 0), in)), GST_FLOW_OK);
  const CapsPtr caps = harness.OutputCaps();
  ASSERT_TRUE(caps);
  // The comparison is for equality, not for a subset, so a field that is missing fails and so does
  // one too many, such as a field-order carried over from the interlaced input.
  const CapsPtr expected(gst_caps_from_string(c.output));
  EXPECT_TRUE(gst_caps_is_equal(caps.get(), expected.get()))
      << "got " << gst_caps_to_string(caps.get()) << "\nexpected " << c.output;
}

// Halving both sizes leaves the pixel aspect ratio as it was; halving the height alone halves it
// too, so 1/1 becomes 1/2 and 16/15 becomes 8/15. VarkelReduceBy2At60 doubles the rate, 30000/1001
// to 60000/1001. In the last case 1/2000000000 would become 1/4000000000, whose denominator is
// beyond an int, hence 1/2147483647.
INSTANTIATE_TEST_SUITE_P(
    Scripts, OutputCapsTest,
    ::testing::Values(
        CapsCase{"VarkelReduceBy2()", Caps(720, 480),
                 "video/x-raw,format=I420,width=360,height=240,framerate=30000/1001,pixel-aspect-ratio=10/11,"
                 "interlace-mode=progressive"},
        CapsCase{"VarkelSelectTopFields()", Caps(720, 480, ",framerate=25/1,pixel-aspect-ratio=1/1"),
                 "video/x-raw,format=I420,width=720,height=240,framerate=25/1,pixel-aspect-ratio=1/2,"
                 "interlace-mode=progressive"},
        CapsCase{"VarkelReduceBy2At60(1)", Caps(720, 480),
                 "video/x-raw,format=I420,width=360,height=240,framerate=60000/1001,pixel-aspect-ratio=10/11,"
                 "interlace-mode=progressive"},
        // No aspect ratio given (1/1), and halves that are odd.
        CapsCase{"VarkelReduceBy2At60(0)",
                 "video/x-raw,format=YV12,width=724,height=484,framerate=25/1,interlace-mode=mixed",
                 "video/x-raw,format=YV12,width=362,height=242,framerate=50/1,pixel-aspect-ratio=1/1,"
                 "interlace-mode=progressive"},
        CapsCase{"VarkelSelectTopFields().VarkelReduceBy2",
                 Caps(704, 576, ",framerate=25/1,pixel-aspect-ratio=16/15,field-order=bottom-field-first"),
                 "video/x-raw,format=I420,width=352,height=144,framerate=25/1,pixel-aspect-ratio=8/15,"
                 "interlace-mode=progressive"},
        // An aspect ratio whose terms pass an int on the way there but not
        // at the end is kept; one that passes an int at the end becomes the
        // nearest fraction of ints.
        CapsCase{"VarkelReduceBy2()", Caps(720, 480, ",pixel-aspect-ratio=2000000000/1"),
                 "video/x-raw,format=I420,width=360,height=240,framerate=30000/1001,pixel-aspect-ratio=2000000000/1,"
                 "interlace-mode=progressive"},
        CapsCase{"VarkelSelectTopFields()", Caps(720, 480, ",pixel-aspect-ratio=1/2000000000"),
                 "video/x-raw,format=I420,width=720,height=240,framerate=30000/1001,pixel-aspect-ratio=1/2147483647,"
                 "interlace-mode=progressive"}));

// What an upstream that can make `offered` sees of the element's sink
// caps, fixated as a fixating element would: "WxH", or "" when nothing is
// left.
std::string FixatedUpstream(Harness& harness, const std::string& offered, bool as_filter) {
  // With `as_filter` the offer travels inside the query and the answer is used as it comes, so the
  // element itself must have narrowed it. Without it the element is asked for everything and the
  // narrowing happens here. Both ways must lead to the same size.
  const CapsPtr filter(gst_caps_from_string(offered.c_str()));
  // The harness's source pad stands for the upstream element, so its peer is the sink side of what
  // is under test. The query returns caps that the caller owns.
  CapsPtr upstream(gst_pad_peer_query_caps(harness.get()->srcpad, as_filter ? filter.get() : nullptr));
  // The offered caps come first and the mode is INTERSECT_FIRST, so the result keeps the order of
  // preference of the upstream, not that of the element.
  if (!as_filter) upstream.reset(gst_caps_intersect_full(filter.get(), upstream.get(), GST_CAPS_INTERSECT_FIRST));
  // Leaves before structure 0 is asked for, which empty caps do not have.
  if (!upstream || gst_caps_is_empty(upstream.get())) return "";
  // gst_caps_fixate takes over the reference it is given and may return other caps, so the pointer
  // is released into the call and reset from its result. A range is fixed at its lowest value:
  // multiples of 4 in [701,740] give 704, and those in [470,490] give 472.
  upstream.reset(gst_caps_fixate(upstream.release()));
  gint width = 0, height = 0;
  const GstStructure* s = gst_caps_get_structure(upstream.get(), 0);
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  return std::to_string(width) + "x" + std::to_string(height);
}

struct UpstreamCase {
  const char* name;
  // Filled by position in the tables: the script, the max-cpu level, the plugin module, the mode.
  // A case that changes the mode has to spell out the three before it.
  ElementSettings settings;
  const char* downstream;  // null: anything
  std::string offered;
  const char* fixated;
};
void PrintTo(const UpstreamCase& c, std::ostream* out) { *out << c.name; }

class UpstreamCapsTest : public ::testing::TestWithParam<UpstreamCase> {};

TEST_P(UpstreamCapsTest, LeadAnUpstreamThatCanChooseToASizeTheScriptTakes) {
  const UpstreamCase& c = GetParam();
  Harness harness(c.settings);
  // Set before the queries, because the sizes offered upstream are worked back from what
  // downstream accepts.
  if (c.downstream != nullptr) gst_harness_set_sink_caps_str(harness.get(), c.downstream);
  // Upstream asks with what it can make, or asks for everything.
  EXPECT_EQ(FixatedUpstream(harness, c.offered, true), c.fixated);
  // The second way to ask. A difference between the two results would mean that the element
  // handles the query's filter differently from a plain intersection.
  EXPECT_EQ(FixatedUpstream(harness, c.offered, false), c.fixated);
}

// Has no size, so that each case adds its own; Offered() puts the comma between. A case for
// progressive input or another format writes its caps in full.
constexpr char kInterleaved[] = "video/x-raw,format=I420,framerate=30/1,interlace-mode=interleaved";
std::string Offered(const char* sizes, const char* base = kInterleaved) { return std::string(base) + "," + sizes; }

// A size that the script will refuse is still offered when it halves to the output: 722 halves to
// 361 and stays. 724 halves to 362, which a downstream fixed at 360 cannot take, so nothing is
// left. In the chain of two calls the height must still be a multiple of 4 after halving: 476
// gives 238 and fails, 480 gives 240.
INSTANTIATE_TEST_SUITE_P(
    Scripts, UpstreamCapsTest,
    ::testing::Values(
        // Of 720 and 721, which both halve to 360, only 720 is a multiple of 4.
        UpstreamCase{"ReduceBy2_to_a_fixed_size", {"VarkelReduceBy2()"}, "video/x-raw,width=360,height=240",
                     Offered("width=[700,740],height=[470,490]"), "720x480"},
        UpstreamCase{"ReduceBy2_stepped_by_4", {"VarkelReduceBy2()"}, nullptr, Offered("width=[701,740],height=[470,490]"),
                     "704x472"},
        // The second call halves a height that must stay a multiple of 4.
        UpstreamCase{"chain_stepped_by_8_in_height", {"VarkelSelectTopFields().VarkelReduceBy2"}, nullptr,
                     Offered("width=[701,740],height=[473,490]"), "704x480"},
        // 90 comes of 180 to 181, which At60 makes of 360 to 363; of those
        // only 360 is a multiple of 4 and halves to one.
        UpstreamCase{"At60_then_ReduceBy2", {"VarkelReduceBy2At60(1).VarkelReduceBy2"}, "video/x-raw,width=90,height=60",
                     Offered("width=[350,400],height=[200,300]"), "360x240"},
        UpstreamCase{"At60_to_a_fixed_size", {"VarkelReduceBy2At60(1)"}, "video/x-raw,width=360,height=240",
                     Offered("width=[700,800],height=[470,500]"), "720x480"},
        UpstreamCase{"At60_stepped_by_4", {"VarkelReduceBy2At60(1)"}, nullptr, Offered("width=[701,740],height=[470,490]"),
                     "704x472"},
        UpstreamCase{"At60_doubles_the_rate", {"VarkelReduceBy2At60(1)"}, "video/x-raw,framerate=60/1",
                     Offered("width=720,height=480,framerate=[1/1,100/1]"), "720x480"},
        // Progressive input passes through at the size downstream takes.
        UpstreamCase{"progressive_passes_through", {"VarkelReduceBy2()"}, "video/x-raw,width=360,height=240",
                     "video/x-raw,format=I420,interlace-mode=progressive,width=[300,800],height=[200,600]", "360x240"},
        UpstreamCase{"progressive_processed_in_mode_interlaced",
                     {"VarkelReduceBy2()", "auto", VARKEL_PLUGIN_PATH, "interlaced"},
                     "video/x-raw,width=360,height=240",
                     "video/x-raw,format=I420,interlace-mode=progressive,width=[300,800],height=[200,600]", "720x480"},
        // An upstream that cannot choose still reaches the element, which
        // says why it refuses.
        UpstreamCase{"refused_size_reaches_the_element", {"VarkelReduceBy2()"}, "video/x-raw,width=361,height=240",
                     Offered("width=722,height=480"), "722x480"},
        // The odd sizes that halve to the output's reach it too.
        UpstreamCase{"refused_odd_size_reaches_the_element", {"VarkelReduceBy2()"}, "video/x-raw,width=361,height=240",
                     Offered("width=723,height=481"), "723x481"},
        UpstreamCase{"refused_odd_size_under_a_range_reaches_the_element", {"VarkelReduceBy2()"},
                     "video/x-raw,width=[300,361],height=[200,240]", Offered("width=723,height=481"), "723x481"},
        UpstreamCase{"no_size_maps_to_the_output", {"VarkelReduceBy2()"}, "video/x-raw,width=360,height=240",
                     Offered("width=724,height=480"), ""},
        UpstreamCase{"other_formats", {"VarkelReduceBy2()"}, nullptr,
                     "video/x-raw,format=NV12,width=720,height=480,interlace-mode=interleaved", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Through real elements: videoscale upstream picks the input size, a
// capsfilter downstream may fix the output.
struct ScalerCase {
  const char* name;
  const char* script;
  const char* input;       // progressive, processed with mode=interlaced
  const char* downstream;  // capsfilter caps, or null for none
  int width_step, height_step;  // where the script needs multiples, videoscale's choice is one
};
void PrintTo(const ScalerCase& c, std::ostream* out) { *out << c.name; }

class ScalerTest : public ::testing::TestWithParam<ScalerCase> {};

TEST_P(ScalerTest, VideoscaleUpstreamLandsOnASizeTheScriptTakes) {
  const ScalerCase& c = GetParam();
  {
    // Looked up before the harness is built, since the harness needs the element by name.
    // GTEST_SKIP returns from the test, so a system without it reports a skip and not a failure.
    // The reference that the lookup returns is dropped at once.
    GstElementFactory* videoscale = gst_element_factory_find("videoscale");
    if (videoscale == nullptr) GTEST_SKIP() << "videoscale is needed (Debian: gstreamer1.0-plugins-base)";
    gst_object_unref(videoscale);
  }
  // The mode is needed because the input is progressive: in mode auto it would pass through
  // untouched, and the size videoscale picks would say nothing about the script's needs. An empty
  // last argument puts no element after the filter.
  Harness harness({c.script, "auto", VARKEL_PLUGIN_PATH, "interlaced"}, "videoscale",
                  c.downstream ? std::string("capsfilter caps=") + c.downstream : "");
  harness.SetInputCaps(c.input);
  const GstVideoInfo in = InfoOf(c.input);
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 0), in)), GST_FLOW_OK);
  // What videoscale handed to the filter, as opposed to `c.input`, which is what the harness
  // handed to videoscale. With 722x480 going in, the filter must see a width that divides by 4,
  // such as 720.
  const CapsPtr taken = harness.FilterInputCaps();
  ASSERT_TRUE(taken);
  GstVideoInfo info;
  ASSERT_TRUE(gst_video_info_from_caps(&info, taken.get()));
  EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info) % c.width_step, 0) << gst_caps_to_string(taken.get());
  EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info) % c.height_step, 0) << gst_caps_to_string(taken.get());
  if (c.downstream != nullptr) {
    const CapsPtr out = harness.OutputCaps(), wanted(gst_caps_from_string(c.downstream));
    ASSERT_TRUE(out);
    // A subset is enough here, because the capsfilter names a size and leaves format, rate and
    // aspect ratio open.
    EXPECT_TRUE(gst_caps_is_subset(out.get(), wanted.get())) << gst_caps_to_string(out.get());
  }
  EXPECT_FALSE(harness.PullAll().empty());
  for (const auto& message : harness.Messages()) EXPECT_NE(message.type, GST_MESSAGE_ERROR) << message.text;
}

// The steps follow from the chain. With VarkelSelectTopFields first only the height is halved
// before the second call, hence 4 and 8. With VarkelReduceBy2At60 first both sizes are, hence 8
// and 8: 720x480 becomes 360x240, still multiples of 4, and then the wanted 180x120.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScalerTest,
    ::testing::Values(
        // 722 maps to [720, 721] and 721 is the nearer: the caps leave 720.
        ScalerCase{"ReduceBy2_to_a_capsfilter", "VarkelReduceBy2()",
                   "video/x-raw,format=I420,width=722,height=480,framerate=30/1", "video/x-raw,width=360,height=240",
                   4, 4},
        ScalerCase{"ReduceBy2_anywhere", "VarkelReduceBy2()", "video/x-raw,format=I420,width=722,height=482,framerate=30/1",
                   nullptr, 4, 4},
        ScalerCase{"chain_anywhere", "VarkelSelectTopFields().VarkelReduceBy2",
                   "video/x-raw,format=I420,width=722,height=484,framerate=30/1", nullptr, 4, 8},
        ScalerCase{"At60_then_ReduceBy2_to_a_capsfilter", "VarkelReduceBy2At60(1).VarkelReduceBy2",
                   "video/x-raw,format=I420,width=722,height=484,framerate=30/1", "video/x-raw,width=180,height=120",
                   8, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bytes, and the route each output takes downstream.

struct RouteCase {
  const char* name;
  const char* script;
  int width, height;
  const char* format;
  bool peer_reads_video_meta;
  InputLayout input_layout;
  // The route that every output of the case must take; the test checks it by the counters and by
  // the presence of a video meta.
  OutputRoute route;
  // Called with the source frame and the output's index within that input, 0 or 1 for scripts that
  // make two frames.
  Expectation expected;
};
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class OutputBytesTest : public ::testing::TestWithParam<RouteCase> {};

// The counts run on for the whole process, across tests, so a caller takes one before and one
// after and uses the difference.
int64_t RouteCount(OutputRoute route) {
  const gst::RouteCounts counts = gst::CountedRoutes();
  // There is no default label, so that a compiler can point here when a route is added to the
  // enum. The return below serves a value outside the enum.
  switch (route) {
    case OutputRoute::kWrapped: return counts.wrapped;
    case OutputRoute::kWrappedWithMeta: return counts.wrapped_with_meta;
    case OutputRoute::kCopied: return counts.copied;
  }
  return 0;
}

TEST_P(OutputBytesTest, AreTheFunctionsBytesOnTheirRoute) {
  const RouteCase& c = GetParam();
  Harness harness({c.script});
  // Comes before the caps, because a GStreamer element learns in the allocation query, made while
  // it negotiates, whether downstream reads video metas. Said later, it could miss the first
  // frames.
  if (c.peer_reads_video_meta) harness.PeerReadsVideoMeta();
  const std::string caps = Caps(c.width, c.height, "", c.format);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  // Both counters are read before the first push, so that what earlier tests added does not enter
  // the differences below.
  const int64_t before = RouteCount(c.route), input_copies = gst::InputClip::Copies();
  constexpr int kInputs = 2;
  // Kept until the end, because outputs are pulled and compared after both inputs have gone in.
  std::vector<Frame> sources;
  for (int n = 0; n < kInputs; ++n) {
    sources.push_back(InputFrame(in, n));
    ASSERT_EQ(harness.Push(NewInputBuffer(sources.back(), in, c.input_layout)), GST_FLOW_OK);
  }
  const GstVideoInfo out = OutputInfo(harness);
  const auto outputs = harness.PullAll();
  ASSERT_EQ(outputs.size() % kInputs, 0u);
  // Worked out from the number of outputs instead of being listed per case. Two inputs that give
  // four outputs make it 2, so output 3 belongs to source 1 with index 1. The check above rules
  // out a remainder, which would shift that mapping.
  const int per_input = int(outputs.size()) / kInputs;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Frame expected = c.expected(sources[i / per_input], int(i % per_input));
    EXPECT_EQ(FirstDifference(expected, ReadOutput(outputs[i].get(), out)), "") << "output " << i;
    // The meta must be there on its own route and absent on the others: a peer that does not read
    // it takes the rows to lie as the caps imply.
    EXPECT_EQ(gst_buffer_get_video_meta(outputs[i].get()) != nullptr, c.route == OutputRoute::kWrappedWithMeta)
        << "output " << i;
  }
  // Equal to the number of outputs, so a single frame that went by another route fails the case
  // even when its bytes are right.
  EXPECT_EQ(RouteCount(c.route) - before, int64_t(outputs.size()));
  // Holds for the padded layout as well as the default one: padding between rows is no reason to
  // copy the input.
  EXPECT_EQ(gst::InputClip::Copies(), input_copies) << "input planes are served in place";
}

// The same 360x240 output appears on two routes. It is copied when the peer does not read video
// metas and wrapped with a meta when it does. The 960x540 output of a 1920x1080 input is wrapped
// without either.
INSTANTIATE_TEST_SUITE_P(
    Routes, OutputBytesTest,
    ::testing::Values(
        // 360-byte rows are packed tighter by GStreamer than by the host.
        RouteCase{"ReduceBy2_sd_copied", "VarkelReduceBy2()", 720, 480, "I420", false, InputLayout::kDefault,
                  OutputRoute::kCopied, ReduceBy2},
        RouteCase{"ReduceBy2_sd_meta", "VarkelReduceBy2()", 720, 480, "I420", true, InputLayout::kPadded,
                  OutputRoute::kWrappedWithMeta, ReduceBy2},
        RouteCase{"ReduceBy2_hd_default_layout", "VarkelReduceBy2()", 1920, 1080, "I420", false,
                  InputLayout::kDefault, OutputRoute::kWrapped, ReduceBy2},
        RouteCase{"SelectTopFields_hd_yv12", "VarkelSelectTopFields()", 1920, 1080, "YV12", false,
                  InputLayout::kPadded, OutputRoute::kWrapped, SelectTopFields},
        RouteCase{"At60_top_first_meta", "VarkelReduceBy2At60(1)", 720, 480, "YV12", true, InputLayout::kDefault,
                  OutputRoute::kWrappedWithMeta, TopFieldFirst},
        RouteCase{"At60_bottom_first_hd", "VarkelReduceBy2At60(0)", 1920, 1080, "I420", false,
                  InputLayout::kPadded, OutputRoute::kWrapped, BottomFieldFirst},
        RouteCase{"Chain_copied", "VarkelSelectTopFields().VarkelReduceBy2", 720, 480, "I420", false,
                  InputLayout::kPadded, OutputRoute::kCopied, SelectThenReduce}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the in-place check in OutputBytesTest: the copy must happen, must leave the
// bytes as they were and must count once for the frame, not once for each plane.
TEST(InputLayoutTest, PlanesTooFarApartToServeInPlaceAreCopiedFirst) {
  Harness harness({"VarkelReduceBy2()"});
  const std::string caps = Caps(720, 480);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  const Frame source = InputFrame(in, 0);
  // A process-wide count again, so the test looks at how much it grows.
  const int64_t copies = gst::InputClip::Copies();
  ASSERT_EQ(harness.Push(NewInputBuffer(source, in, InputLayout::kFarApart)), GST_FLOW_OK);
  const auto outputs = harness.PullAll();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(FirstDifference(ExpectedReduceBy2(source), ReadOutput(outputs[0].get(), OutputInfo(harness))), "");
  EXPECT_EQ(gst::InputClip::Copies() - copies, 1);
}

// ---------------------------------------------------------------------------
// Timestamps.

constexpr GstClockTime kNone = GST_CLOCK_TIME_NONE;
constexpr GstClockTime kMs = GST_MSECOND;

struct Times {
  GstClockTime pts, duration;
  guint64 offset;
  // Lets EXPECT_EQ compare whole vectors of Times.
  bool operator==(const Times&) const = default;
};

// GoogleTest uses this for the elements of a vector that differs. Unset times and offsets are
// printed as "none", since they are stored as the largest 64-bit value and would otherwise show as
// 18446744073709551615.
std::ostream& operator<<(std::ostream& out, const Times& t) {
  // Returns the stream, so that the text after a time can be chained onto the call.
  auto time = [&](GstClockTime v) -> std::ostream& {
    return GST_CLOCK_TIME_IS_VALID(v) ? out << v << "ns" : out << "none";
  };
  out << "{pts ";
  time(t.pts) << ", duration ";
  time(t.duration) << ", offset ";
  return (t.offset == GST_BUFFER_OFFSET_NONE ? out << "none" : out << t.offset) << "}";
}

struct TimingCase {
  const char* name;
  const char* script;
  const char* framerate;
  std::vector<Times> inputs;
  std::vector<Times> outputs;
};
void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

class TimestampTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimestampTest, EachOutputCarriesTheTimeOfWhatItShows) {
  const TimingCase& c = GetParam();
  Harness harness({c.script});
  // The case's rate follows the default in the string and so replaces it. The frames are small
  // because the times are all that is looked at here.
  const std::string caps = Caps(64, 32, std::string(",framerate=") + c.framerate);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  for (size_t n = 0; n < c.inputs.size(); ++n) {
    const Times& t = c.inputs[n];
    ASSERT_EQ(harness.Push(TimedBuffer(NewInputBuffer(InputFrame(in, int(n)), in), t.pts, t.duration, t.offset)),
              GST_FLOW_OK);
  }
  std::vector<Times> got;
  for (const auto& buffer : harness.PullAll()) {
    got.push_back({GST_BUFFER_PTS(buffer.get()), GST_BUFFER_DURATION(buffer.get()), GST_BUFFER_OFFSET(buffer.get())});
    // Each output is one frame of the output stream.
    const guint64 offset = GST_BUFFER_OFFSET(buffer.get());
    // An unset offset must stay unset at the end too: it is the largest 64-bit value, and adding 1
    // would wrap it to 0, which reads as a valid offset.
    EXPECT_EQ(GST_BUFFER_OFFSET_END(buffer.get()), offset == GST_BUFFER_OFFSET_NONE ? offset : offset + 1)
        << "output " << got.size() - 1;
  }
  // Comparing the lists whole also checks the number of outputs and their order, so a dropped or
  // extra field shows.
  EXPECT_EQ(got, c.outputs);
}

// With two outputs per input, offset n becomes 2n and 2n+1: 7 gives 14 and 15. At 3/1 a frame
// lasts 333333333 ns, so the first field gets 166666666 and the second the remaining 166666667. At
// a variable rate the gap from 0 to 50 ms is split into 25 ms for each field.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TimestampTest,
    ::testing::Values(
        TimingCase{"one_per_input", "VarkelReduceBy2()", "25/1",
                   {{0, 40 * kMs, 0}, {40 * kMs, 40 * kMs, 1}},
                   {{0, 40 * kMs, 0}, {40 * kMs, 40 * kMs, 1}}},
        TimingCase{"fields_halve_the_duration", "VarkelReduceBy2At60(1)", "25/1",
                   {{0, 40 * kMs, 0}, {40 * kMs, 40 * kMs, 1}},
                   {{0, 20 * kMs, 0}, {20 * kMs, 20 * kMs, 1}, {40 * kMs, 20 * kMs, 2}, {60 * kMs, 20 * kMs, 3}}},
        TimingCase{"bottom_first_same_times", "VarkelReduceBy2At60(0)", "25/1",
                   {{100 * kMs, 40 * kMs, 7}},
                   {{100 * kMs, 20 * kMs, 14}, {120 * kMs, 20 * kMs, 15}}},
        // An odd duration: the two halves still add up to it.
        TimingCase{"duration_from_the_rate", "VarkelReduceBy2At60(1)", "3/1",
                   {{0, kNone, GST_BUFFER_OFFSET_NONE}},
                   {{0, 166666666, GST_BUFFER_OFFSET_NONE}, {166666666, 166666667, GST_BUFFER_OFFSET_NONE}}},
        // A variable rate and no durations: the gap since the previous
        // input, which the first input does not have.
        TimingCase{"duration_from_the_gap", "VarkelReduceBy2At60(1)", "0/1",
                   {{0, kNone, GST_BUFFER_OFFSET_NONE}, {50 * kMs, kNone, GST_BUFFER_OFFSET_NONE}},
                   {{0, kNone, GST_BUFFER_OFFSET_NONE},
                    // The first input's second field has no time to take: dropped.
                    {50 * kMs, 25 * kMs, GST_BUFFER_OFFSET_NONE},
                    {75 * kMs, 25 * kMs, GST_BUFFER_OFFSET_NONE}}},
        // No duration, rate or gap (a repeated time): the fields last as
        // long as the last ones did.
        TimingCase{"duration_of_the_last_fields", "VarkelReduceBy2At60(1)", "0/1",
                   {{100 * kMs, 40 * kMs, GST_BUFFER_OFFSET_NONE}, {100 * kMs, kNone, GST_BUFFER_OFFSET_NONE}},
                   {{100 * kMs, 20 * kMs, GST_BUFFER_OFFSET_NONE},
                    {120 * kMs, 20 * kMs, GST_BUFFER_OFFSET_NONE},
                    {100 * kMs, 20 * kMs, GST_BUFFER_OFFSET_NONE},
                    {120 * kMs, 20 * kMs, GST_BUFFER_OFFSET_NONE}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A segment that starts or stops within an input: the fields outside it
// go, and a field cut by it starts or ends where the segment does.
struct ClipCase {
  const char* name;
  // The bounds of the segment; kNone as the stop leaves it open.
  GstClockTime start, stop;
  struct Output {
    GstClockTime pts, duration;
    // `bottom` says which field the output must show, `discont` whether it must carry the
    // discontinuity of the input.
    bool bottom, discont;
  };
  std::vector<Output> outputs;
};
void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.name; }

class SegmentClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(SegmentClipTest, FieldsOutsideTheSegmentGoAndTheFirstKeptStartsWithIt) {
  const ClipCase& c = GetParam();
  Harness harness({"VarkelReduceBy2At60(1)"});
  const std::string caps = Caps(64, 32, ",framerate=25/1");
  harness.SetInputCaps(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  // Stream time starts where the segment does, so the stream time of a buffer equals its
  // timestamp. For 1010 ms that is 1010 - 1010 + 1010.
  segment.start = segment.time = c.start;
  segment.stop = c.stop;
  // Sent after the caps and before the buffer, the order GStreamer expects of these events. The
  // push takes over the event.
  ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_segment(&segment)));
  const GstVideoInfo in = InfoOf(caps);
  const Frame source = InputFrame(in, 0);
  // The input covers 1000 to 1040 ms, so the top field takes 1000 to 1020 and the bottom field
  // 1020 to 1040. The bounds in the table fall within or on the edge of these.
  GstBuffer* input = TimedBuffer(NewInputBuffer(source, in), 1000 * kMs, 40 * kMs, 0);
  // A decoding time ahead of the presentation: clipping moves both alike.
  constexpr GstClockTime kDecodedAhead = 5 * kMs;
  GST_BUFFER_DTS(input) = GST_BUFFER_PTS(input) - kDecodedAhead;
  // The mark belongs to the input as a whole. When its first field is cut away, the first one kept
  // must carry it, or downstream would not hear of the discontinuity.
  GST_BUFFER_FLAG_SET(input, GST_BUFFER_FLAG_DISCONT);
  ASSERT_EQ(harness.Push(input), GST_FLOW_OK);
  const auto outputs = harness.PullAll();
  // Stops the test on a mismatch, because the loop indexes the expected list by output.
  ASSERT_EQ(outputs.size(), c.outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    GstBuffer* output = outputs[i].get();
    const ClipCase::Output& expected = c.outputs[i];
    EXPECT_EQ(GST_BUFFER_PTS(output), expected.pts) << "output " << i;
    // An output that starts late because of the clip keeps its distance: with a segment from 1010
    // ms the first is presented at 1010 and decoded at 1005.
    EXPECT_EQ(GST_BUFFER_DTS(output), expected.pts - kDecodedAhead) << "output " << i;
    EXPECT_EQ(GST_BUFFER_DURATION(output), expected.duration) << "output " << i;
    EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(output, GST_BUFFER_FLAG_DISCONT), expected.discont) << "output " << i;
    EXPECT_EQ(FirstDifference(ExpectedReduceBy2At60(source, expected.bottom), ReadOutput(output, OutputInfo(harness))),
              "")
        << "output " << i;
  }
}

// From 1025 ms the top field is already over at 1020, and the bottom one keeps 1025 to 1040, which
// is 15 ms. Up to 1015 ms the top field keeps 15 ms, and the bottom one would start past the stop.
// A start at 1040 is the very end of the input, so nothing remains.
INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentClipTest,
    ::testing::Values(
        ClipCase{"start_within_the_first_field", 1010 * kMs, kNone,
                 {{1010 * kMs, 10 * kMs, false, true}, {1020 * kMs, 20 * kMs, true, false}}},
        ClipCase{"start_within_the_second_field", 1025 * kMs, kNone, {{1025 * kMs, 15 * kMs, true, true}}},
        ClipCase{"stop_within_the_first_field", 0, 1015 * kMs, {{1000 * kMs, 15 * kMs, false, true}}},
        ClipCase{"start_after_the_input", 1040 * kMs, kNone, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFlagsTest, OnlyTheFirstOutputOfAnInputIsADiscontinuityAndNoneIsInterlaced) {
  Harness harness({"VarkelReduceBy2At60(1)"});
  const std::string caps = Caps(64, 32);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  GstBuffer* input = NewInputBuffer(InputFrame(in, 0), in);
  // Two calls, each with flags of one enum: the general buffer flags here and the video ones
  // below.
  GST_BUFFER_FLAG_SET(input, GST_BUFFER_FLAG_DISCONT | GST_BUFFER_FLAG_RESYNC);
  GST_BUFFER_FLAG_SET(input, GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF);
  ASSERT_EQ(harness.Push(input), GST_FLOW_OK);
  const auto outputs = harness.PullAll();
  ASSERT_EQ(outputs.size(), 2u);
  // The two fields of an input follow each other without a break, so a mark on the second would
  // announce a gap that is not there.
  for (const GstBufferFlags flag : {GST_BUFFER_FLAG_DISCONT, GST_BUFFER_FLAG_RESYNC}) {
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(outputs[0].get(), flag)) << "flag 0x" << std::hex << flag;
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(outputs[1].get(), flag)) << "flag 0x" << std::hex << flag;
  }
  // The macro tests whether any of the flags given is set, so a false result means that both are
  // absent. The outputs are progressive frames, and a flag left over from the input would
  // contradict their caps.
  for (const auto& output : outputs)
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(output.get(), GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF));
}

// ---------------------------------------------------------------------------
// Field order.

struct FieldOrderCase {
  const char* name;
  const char* script;
  const char* interlacing;  // caps fields
  guint buffer_flags;
  const char* warning;  // null: none
};
void PrintTo(const FieldOrderCase& c, std::ostream* out) { *out << c.name; }

class FieldOrderTest : public ::testing::TestWithParam<FieldOrderCase> {};

TEST_P(FieldOrderTest, WarnsOnceWhenTheScriptDisagreesWithTheInput) {
  const FieldOrderCase& c = GetParam();
  Harness harness({c.script});
  // Written out instead of using Caps(), which would put in a field order: the mixed cases need
  // caps without one, so that the flags of the buffers decide.
  const std::string caps = "video/x-raw,format=I420,width=64,height=32,framerate=25/1," + std::string(c.interlacing);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  // Three frames that all disagree must bring one warning between them; with a single frame a
  // warning on every buffer would go unnoticed.
  for (int n = 0; n < 3; ++n) {
    GstBuffer* buffer = NewInputBuffer(InputFrame(in, n), in);
    GST_BUFFER_FLAG_SET(buffer, c.buffer_flags);
    ASSERT_EQ(harness.Push(buffer), GST_FLOW_OK);
  }
  std::vector<std::string> warnings;
  // Other messages are left out here, as the subject is the warning and how often it comes.
  for (const auto& message : harness.Messages())
    if (message.type == GST_MESSAGE_WARNING) warnings.push_back(message.text);
  if (c.warning == nullptr) EXPECT_THAT(warnings, ::testing::IsEmpty());
  else EXPECT_THAT(warnings, ::testing::ElementsAre(c.warning));
}

constexpr guint kNoFlags = 0;
// Interlaced without the top-field-first flag means bottom field first. In mixed caps a buffer
// without either flag is a progressive frame, which has no field order to disagree with.
constexpr guint kInterlaced = GST_VIDEO_BUFFER_FLAG_INTERLACED;
constexpr guint kInterlacedTff = GST_VIDEO_BUFFER_FLAG_INTERLACED | guint(GST_VIDEO_BUFFER_FLAG_TFF);

// The field order comes from the caps where they state it and from the buffer flags in mixed
// streams. A mixed buffer with kInterlacedTff is top field first, so a script with argument 0 is
// warned and pointed to argument 1. A script without VarkelReduceBy2At60 has no order to get wrong
// and stays silent.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FieldOrderTest,
    ::testing::Values(
        FieldOrderCase{"caps_disagree", "VarkelReduceBy2At60(1)",
                       "interlace-mode=interleaved,field-order=bottom-field-first", kNoFlags,
                       "the input is bottom field first, which calls for VarkelReduceBy2At60(0), not "
                       "VarkelReduceBy2At60(1)"},
        FieldOrderCase{"caps_agree", "VarkelReduceBy2At60(0)",
                       "interlace-mode=interleaved,field-order=bottom-field-first", kNoFlags, nullptr},
        FieldOrderCase{"buffer_flags_disagree", "VarkelReduceBy2At60(0)", "interlace-mode=mixed", kInterlacedTff,
                       "the input is top field first, which calls for VarkelReduceBy2At60(1), not "
                       "VarkelReduceBy2At60(0)"},
        FieldOrderCase{"buffer_flags_agree", "VarkelReduceBy2At60(0)", "interlace-mode=mixed", kInterlaced, nullptr},
        FieldOrderCase{"progressive_frames_in_mixed", "VarkelReduceBy2At60(1)", "interlace-mode=mixed", kNoFlags,
                       nullptr},
        FieldOrderCase{"progressive", "VarkelReduceBy2At60(0)", "interlace-mode=progressive", kNoFlags, nullptr},
        FieldOrderCase{"other_functions", "VarkelReduceBy2()",
                       "interlace-mode=interleaved,field-order=bottom-field-first", kNoFlags, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Refusals and settings errors.

std::string LongChain(int calls) {
  // The first call is written here and the loop starts at 1, so that each later call brings its
  // own dot and none is left at the end.
  std::string script = "VarkelReduceBy2At60(1)";
  for (int i = 1; i < calls; ++i) script += ".VarkelReduceBy2At60(1)";
  return script;
}

struct RefusalCase {
  const char* name;
  ElementSettings settings;
  std::string caps;
  const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, FailsNegotiationWithTheFunctionsMessage) {
  const RefusalCase& c = GetParam();
  Harness harness(c.settings);
  harness.SetInputCaps(c.caps);
  const GstVideoInfo in = InfoOf(c.caps);
  // What the buffer holds does not matter: it is refused with its caps.
  EXPECT_EQ(harness.Push(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr)),
            GST_FLOW_NOT_NEGOTIATED);
  // A refusal must not let any frame through, not even one passed on unprocessed.
  EXPECT_THAT(harness.PullAll(), ::testing::IsEmpty());
  const auto messages = harness.Messages();
  // Exactly one: the reason given by the function must not be followed by a second, more general
  // error for the same failure.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, GST_MESSAGE_ERROR);
  EXPECT_EQ(messages[0].domain, GST_CORE_ERROR);
  EXPECT_EQ(messages[0].code, GST_CORE_ERROR_NEGOTIATION);
  EXPECT_EQ(messages[0].text, c.message);
}

// In the two-call case 724x484 suits the first call, but its result of 362x242 does not suit the
// second. The long chain goes from 720 to 360, 180 and 90, and the fourth call refuses 90. The
// rate case passes on size and fails because twice 1500000000 is more than 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusalTest,
    ::testing::Values(
        RefusalCase{"ReduceBy2_size", {"VarkelReduceBy2()"}, Caps(722, 480),
                    "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
        RefusalCase{"ReduceBy2_odd_size", {"VarkelReduceBy2()"}, Caps(723, 481),
                    "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
        RefusalCase{"SelectTopFields_size", {"VarkelSelectTopFields()"}, Caps(720, 482, "", "YV12"),
                    "Sorry, VarkelSelectTopFields needs size multiples of 4x4"},
        RefusalCase{"second_call_refuses", {"VarkelReduceBy2At60(1).VarkelReduceBy2"}, Caps(724, 484),
                    "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
        RefusalCase{"no_sse_ReduceBy2", {"VarkelReduceBy2()", "none"}, Caps(720, 480),
                    "VarkelReduceBy2 requires SSEMMX support"},
        RefusalCase{"no_sse_At60", {"VarkelReduceBy2At60(1)", "none"}, Caps(720, 480),
                    "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported"},
        // What the functions take but GStreamer cannot carry: the element's
        // own messages.
        // Every call needs multiples of 4, so no script makes an odd or an
        // empty frame: the call that would is refused.
        RefusalCase{"At60_width", {"VarkelReduceBy2At60(1)"}, Caps(722, 480),
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"At60_height", {"VarkelReduceBy2At60(1)"}, Caps(720, 486, "", "YV12"),
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"At60_one_row", {"VarkelReduceBy2At60(1)"}, Caps(720, 1),
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"long_chain", {LongChain(21)}, Caps(720, 480),
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"rate_beyond_caps", {"VarkelReduceBy2At60(1)"}, Caps(720, 480, ",framerate=1500000000/1"),
                    "varkelfilter: the script makes a frame rate of 3000000000/1 from 1500000000/1 input, beyond "
                    "what GStreamer caps can hold (numerator and denominator up to 2147483647)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Semi-planar and packed formats are neither served nor converted.
TEST(FormatTest, FormatsTheElementDoesNotTakeAreNotNegotiated) {
  // The size is a multiple of 4 both ways, which leaves the format as what stands in the way.
  Harness harness;
  const std::string caps = "video/x-raw,format=NV12,width=720,height=480,framerate=25/1";
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr);
  EXPECT_EQ(harness.Push(buffer), GST_FLOW_NOT_NEGOTIATED);
  EXPECT_THAT(harness.PullAll(), ::testing::IsEmpty());
}

struct SettingsCase {
  const char* name;
  ElementSettings settings;
  GstLibraryError code;
  const char* message;
};
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class SettingsErrorTest : public ::testing::TestWithParam<SettingsCase> {};

// Uses a bare element and a bus instead of a harness, because an element that cannot start has no
// stream to feed. The script and the module are therefore looked at on the way to PAUSED, before
// any caps arrive.
TEST_P(SettingsErrorTest, StopsTheElementFromStartingWithAMessage) {
  const SettingsCase& c = GetParam();
  GstBus* bus = gst_bus_new();
  GstElement* element = NewElement(c.settings, bus);
  EXPECT_EQ(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  const auto messages = TakeMessages(bus);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].domain, GST_LIBRARY_ERROR);
  EXPECT_EQ(messages[0].code, c.code);
  EXPECT_THAT(messages[0].text, HasSubstr(c.message));
  // An element has to be back in NULL before its last reference goes, also after a failed state
  // change. The counts are checked after that, so whatever the failed start had opened must be
  // released by then.
  gst_element_set_state(element, GST_STATE_NULL);
  gst_object_unref(element);
  gst_object_unref(bus);
  ExpectNoLiveHostObjects();
}

// Columns count from 1. In "VarkelReduceBy2((" the name fills 1 to 15, the first parenthesis is 16
// and the unexpected one 17. In the chain, the first call with its parentheses ends at 23 and the
// dot is 24, so the second name begins at 25. Script faults are SETTINGS errors, a module that
// does not load is an INIT error.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsErrorTest,
    ::testing::Values(
        SettingsCase{"syntax", {"VarkelReduceBy2(("}, GST_LIBRARY_ERROR_SETTINGS,
                     "script 'VarkelReduceBy2((': column 17: expected an argument of VarkelReduceBy2"},
        SettingsCase{"unknown_function", {"VarkelReduceBy3()"}, GST_LIBRARY_ERROR_SETTINGS,
                     "column 1: there is no function named VarkelReduceBy3"},
        SettingsCase{"missing_argument", {"VarkelSelectTopFields().VarkelReduceBy2At60"}, GST_LIBRARY_ERROR_SETTINGS,
                     "column 25: VarkelReduceBy2At60(int) needs argument 1 (int)"},
        SettingsCase{"empty_script", {""}, GST_LIBRARY_ERROR_SETTINGS, "empty script"},
        SettingsCase{"beyond_ascii", {"é"}, GST_LIBRARY_ERROR_SETTINGS,
                     "script 'é': column 1: expected a function name, found 'é'"},
        SettingsCase{"not_utf8", {"VarkelReduceBy2(\xC3"}, GST_LIBRARY_ERROR_SETTINGS,
                     "column 17: expected an argument of VarkelReduceBy2 (a number, true, false or a quoted string), "
                     "found byte 0xC3"},
        SettingsCase{"module", {"VarkelReduceBy2()", "auto", "/nonexistent/VarkelReduceBy2.so"},
                     GST_LIBRARY_ERROR_INIT, "cannot load plugin module /nonexistent/VarkelReduceBy2.so"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Streams that change.

TEST(RenegotiationTest, ANewSizeMidStreamGetsNewOutputCapsAndTheRightBytes) {
  Harness harness({"VarkelReduceBy2At60(1)"});
  harness.PeerReadsVideoMeta();
  // Goes up in size and then down again, so that both a buffer too small for the new frame and a
  // layout left from a larger one would show.
  const int sizes[][2] = {{720, 480}, {1920, 1080}, {704, 576}};
  for (const auto& size : sizes) {
    const std::string caps = Caps(size[0], size[1]);
    harness.SetInputCaps(caps);
    const GstVideoInfo in = InfoOf(caps);
    // The second argument differs from size to size, so the three sources are not made from the
    // same number.
    const Frame source = InputFrame(in, size[0]);
    ASSERT_EQ(harness.Push(NewInputBuffer(source, in)), GST_FLOW_OK);
    // Read again for every size: ReadOutput needs the layout of the frames just made, not that of
    // the size before.
    const GstVideoInfo out = OutputInfo(harness);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&out), size[0] / 2);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&out), size[1] / 2);
    const auto outputs = harness.PullAll();
    ASSERT_EQ(outputs.size(), 2u);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(FirstDifference(TopFieldFirst(source, i), ReadOutput(outputs[i].get(), out)), "")
          << size[0] << "x" << size[1] << " output " << i;
  }
  EXPECT_THAT(harness.Messages(), ::testing::IsEmpty());
}

TEST(RenegotiationTest, ARefusedSizeMidStreamStopsTheStreamWithTheMessage) {
  Harness harness({"VarkelReduceBy2()"});
  std::string caps = Caps(720, 480);
  harness.SetInputCaps(caps);
  GstVideoInfo in = InfoOf(caps);
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 0), in)), GST_FLOW_OK);
  // Upstream tries the refused size with another aspect ratio too.
  for (const char* aspect : {"", ",pixel-aspect-ratio=1/1"}) {
    // 718 is no multiple of 4. The second round changes the aspect ratio, so the caps are new to
    // the element while the reason for refusing them is the same.
    caps = Caps(718, 480, aspect);
    harness.SetInputCaps(caps);
    in = InfoOf(caps);
    EXPECT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 1), in)), GST_FLOW_NOT_NEGOTIATED);
  }
  // The one frame from before the change; neither refused size adds any.
  EXPECT_EQ(harness.PullAll().size(), 1u);
  const auto messages = harness.Messages();
  // Two refused pushes but one message: repeating a failure for the same reason must not post the
  // error again.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Sorry, VarkelReduceBy2 needs size multiples of 4x4");
}

TEST(FlushTest, AFlushReleasesTheHeldInputAndTheStreamGoesOn) {
  Harness harness({"VarkelReduceBy2At60(0)"});
  const std::string caps = Caps(64, 32);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  for (int n = 0; n < 2; ++n)
    ASSERT_EQ(harness.Push(TimedBuffer(NewInputBuffer(InputFrame(in, n), in), n * 40 * kMs, 40 * kMs, n)),
              GST_FLOW_OK);
  EXPECT_EQ(harness.PullAll().size(), 4u);
  // A filter keeps its latest source frame between requests.
  EXPECT_EQ(gst::InputClip::LiveMappings(), 1);

  // Start and stop form a pair, in this order. The start makes the element drop what is under way,
  // and the stop lets data flow again.
  ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_flush_stop(TRUE)));
  // The mapping counted above must be gone as soon as the flush is over, not when the next frame
  // replaces it: it pins a buffer that belongs to upstream.
  EXPECT_EQ(gst::InputClip::LiveMappings(), 0);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  segment.start = 1000 * kMs;
  // A flush discards the segment, so a new one has to come before the next buffer. It starts at
  // 1000 ms, where that buffer begins, so neither of its fields is clipped.
  ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_segment(&segment)));

  const Frame source = InputFrame(in, 9);
  ASSERT_EQ(harness.Push(TimedBuffer(NewInputBuffer(source, in), 1000 * kMs, 40 * kMs, 25)), GST_FLOW_OK);
  // Sent before the outputs are pulled, so the count of two also shows that the end of the stream
  // adds no frame.
  ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));
  const auto outputs = harness.PullAll();
  ASSERT_EQ(outputs.size(), 2u);
  const GstVideoInfo out = OutputInfo(harness);
  for (int i = 0; i < 2; ++i) {
    // The fields of the 40 ms input lie 20 ms apart, at 1000 and 1020 ms, and the bottom one is
    // first because the script's argument is 0.
    EXPECT_EQ(GST_BUFFER_PTS(outputs[i].get()), 1000 * kMs + i * 20 * kMs);
    EXPECT_EQ(FirstDifference(BottomFieldFirst(source, i), ReadOutput(outputs[i].get(), out)), "");
  }
  bool eos = false;
  // Pulls events until none is left, since others come before the end of the stream. Each pulled
  // event belongs to the caller and is released here.
  while (GstEvent* event = gst_harness_try_pull_event(harness.get())) {
    eos = eos || GST_EVENT_TYPE(event) == GST_EVENT_EOS;
    gst_event_unref(event);
  }
  EXPECT_TRUE(eos);
}

TEST(ReversePlaybackTest, TheLaterFieldOfAnInputComesFirst) {
  Harness harness({"VarkelReduceBy2At60(1)"});
  const std::string caps = Caps(64, 32);
  harness.SetInputCaps(caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  // At a negative rate playback runs from the stop of the segment to its start, so a stop is
  // needed. 80 ms is the end of the second input.
  segment.rate = -1.0;
  segment.stop = 80 * kMs;
  ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_segment(&segment)));
  const GstVideoInfo in = InfoOf(caps);
  const Frame sources[] = {InputFrame(in, 0), InputFrame(in, 1)};
  // The later input is pushed first, as an upstream playing in reverse delivers its frames.
  for (int n : {1, 0})
    ASSERT_EQ(harness.Push(TimedBuffer(NewInputBuffer(sources[n], in), n * 40 * kMs, 40 * kMs, n)), GST_FLOW_OK);
  const auto outputs = harness.PullAll();
  ASSERT_EQ(outputs.size(), 4u);
  const GstVideoInfo out = OutputInfo(harness);
  // Time falls throughout: input 1 gives its bottom field at 60 ms and its top field at 40, then
  // input 0 gives 20 and 0. Each field keeps the timestamp it has in forward play; the order of
  // output is what turns round.
  const struct {
    GstClockTime pts;
    int source;
    bool bottom;
  } kExpected[] = {{60 * kMs, 1, true}, {40 * kMs, 1, false}, {20 * kMs, 0, true}, {0, 0, false}};
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(GST_BUFFER_PTS(outputs[i].get()), kExpected[i].pts) << "output " << i;
    EXPECT_EQ(FirstDifference(ExpectedReduceBy2At60(sources[kExpected[i].source], kExpected[i].bottom),
                              ReadOutput(outputs[i].get(), out)),
              "")
        << "output " << i;
  }
}

// ---------------------------------------------------------------------------
// What each mode processes, and what it passes through untouched.

struct ModeCase {
  const char* name;
  const char* mode;
  const char* interlacing;  // caps fields
  bool passes;
  const char* warning;  // null: none
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ProcessesWhatTheModeSaysAndPassesTheRestByPointer) {
  const ModeCase& c = GetParam();
  Harness harness({"VarkelReduceBy2At60(1)", "auto", VARKEL_PLUGIN_PATH, c.mode});
  const std::string caps = "video/x-raw,format=I420,width=64,height=32,framerate=25/1," + std::string(c.interlacing);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  std::vector<Frame> sources;
  // Addresses for comparison, not references: the push takes over the buffer. They are noted
  // before the push, and for input passed on untouched the outputs keep those same buffers alive
  // while they are compared.
  std::vector<const GstBuffer*> pushed;
  for (int n = 0; n < 2; ++n) {
    sources.push_back(InputFrame(in, n));
    GstBuffer* buffer = TimedBuffer(NewInputBuffer(sources.back(), in), n * 40 * kMs, 40 * kMs, n);
    pushed.push_back(buffer);
    ASSERT_EQ(harness.Push(buffer), GST_FLOW_OK);
  }
  const auto outputs = harness.PullAll();
  const CapsPtr out_caps = harness.OutputCaps();
  ASSERT_TRUE(out_caps);
  // Passing through means the same video format and the same buffer objects, one per input. A copy
  // with equal bytes would fail. Processing gives two frames per input instead, so the counts
  // differ as well.
  if (c.passes) {
    const GstVideoInfo out = OutputInfo(harness);
    EXPECT_TRUE(gst_video_info_is_equal(&out, &in)) << gst_caps_to_string(out_caps.get());
    ASSERT_EQ(outputs.size(), 2u);
    for (int n = 0; n < 2; ++n) EXPECT_EQ(outputs[n].get(), pushed[n]) << "input " << n << " was not passed on";
  } else {
    const GstVideoInfo out = OutputInfo(harness);
    ASSERT_EQ(outputs.size(), 4u);
    for (size_t i = 0; i < outputs.size(); ++i)
      EXPECT_EQ(FirstDifference(TopFieldFirst(sources[i / 2], int(i % 2)), ReadOutput(outputs[i].get(), out)), "");
  }
  std::vector<std::string> warnings;
  // Takes messages of every type, so an error in a case that expects silence fails it too.
  for (const auto& message : harness.Messages()) warnings.push_back(message.text);
  if (c.warning == nullptr) EXPECT_THAT(warnings, ::testing::IsEmpty());
  else EXPECT_THAT(warnings, ::testing::ElementsAre(c.warning));
}

// Goes with caps that say progressive. Mixed input in the same mode draws no warning.
constexpr char kProgressiveWarning[] =
    "The input is progressive, and mode=interlaced treats each of its frames as two fields";
constexpr char kAllIsDeprecated[] =
    "mode=all is deprecated and will be refused in the next release: mode=interlaced processes all input, as in "
    "deinterlace";

// The names and meanings of deinterlace's modes; `all`, the earlier name of
// `interlaced`, still works and says it is going.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        ModeCase{"auto_progressive", "auto", "interlace-mode=progressive", true, nullptr},
        ModeCase{"auto_no_interlace_mode", "auto", "pixel-aspect-ratio=1/1", true, nullptr},
        ModeCase{"auto_interleaved", "auto", "interlace-mode=interleaved,field-order=top-field-first", false, nullptr},
        ModeCase{"auto_mixed", "auto", "interlace-mode=mixed", false, nullptr},
        ModeCase{"interlaced_progressive", "interlaced", "interlace-mode=progressive", false, kProgressiveWarning},
        ModeCase{"interlaced_mixed", "interlaced", "interlace-mode=mixed", false, nullptr},
        ModeCase{"interlaced_interleaved", "interlaced", "interlace-mode=interleaved,field-order=top-field-first",
                 false, nullptr},
        ModeCase{"disabled_interleaved", "disabled", "interlace-mode=interleaved,field-order=top-field-first", true,
                 nullptr},
        ModeCase{"disabled_mixed", "disabled", "interlace-mode=mixed", true, nullptr},
        ModeCase{"disabled_progressive", "disabled", "interlace-mode=progressive", true, nullptr},
        ModeCase{"interleaved_interleaved", "interleaved", "interlace-mode=interleaved,field-order=top-field-first",
                 false, nullptr},
        ModeCase{"interleaved_mixed", "interleaved", "interlace-mode=mixed", true, nullptr},
        ModeCase{"interleaved_progressive", "interleaved", "interlace-mode=progressive", true, nullptr},
        ModeCase{"deprecated_all_mixed", "all", "interlace-mode=mixed", false, kAllIsDeprecated}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Properties, and changes while the element runs.

std::vector<std::string> EnumNicks(GstElement* element, const char* property) {
  // The description belongs to the element's class, so it is not released. A property that is
  // missing or is no enum gives an empty list, which makes the comparison fail with readable
  // output instead of crashing.
  GParamSpec* declared = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  std::vector<std::string> nicks;
  if (declared == nullptr || !G_IS_PARAM_SPEC_ENUM(declared)) return nicks;
  const GEnumClass* values = G_PARAM_SPEC_ENUM(declared)->enum_class;
  for (guint i = 0; i < values->n_values; ++i) nicks.push_back(values->values[i].value_nick);
  return nicks;
}

TEST(PropertyTest, MaxCpuAndModeAreEnumsOfTheLevelsThisBuildHas) {
  GstBus* bus = gst_bus_new();
  GstElement* element = NewElement({}, bus);
  ASSERT_NE(element, nullptr);
#if defined(__x86_64__) || defined(__i386__)
  // The order counts, as the lists are compared element by element. It is the order in which the
  // values are declared.
  const std::vector<std::string> levels = {"auto", "none", "isse", "sse2", "avx2"};
#elif defined(__aarch64__)
  const std::vector<std::string> levels = {"auto", "none", "neon"};
#else
  const std::vector<std::string> levels = {"auto", "none"};
#endif
  EXPECT_EQ(EnumNicks(element, "max-cpu"), levels);
  EXPECT_EQ(EnumNicks(element, "mode"),
            (std::vector<std::string>{"auto", "interlaced", "disabled", "interleaved", "all"}));
  // The deprecated nick reads back as the one that replaces it.
  gst_util_set_object_arg(G_OBJECT(element), "mode", "all");
  // Starts at a number that is no mode, so a property that could not be read does not pass for
  // one.
  gint mode = -1;
  g_object_get(element, "mode", &mode, nullptr);
  // Taking a reference makes sure that the enum's class exists while its values are looked up; it
  // is given back below, after the last use of `read_back`.
  GEnumClass* modes = static_cast<GEnumClass*>(g_type_class_ref(
      G_PARAM_SPEC_VALUE_TYPE(g_object_class_find_property(G_OBJECT_GET_CLASS(element), "mode"))));
  // Null when the number is not among the values, which the next check turns into an empty string
  // and so into a failure.
  const GEnumValue* read_back = g_enum_get_value(modes, mode);
  EXPECT_STREQ(read_back ? read_back->value_nick : "", "interlaced");
  g_type_class_unref(modes);
  // The names that the property lists must also be names that CpuCap understands, or a level could
  // be chosen that the code behind it does not know.
  for (const std::string& level : levels) EXPECT_TRUE(CpuCap(level).has_value()) << level;
  gst_object_unref(element);
  gst_object_unref(bus);

  // gst-launch's parser refuses a level the build lacks before anything starts.
  for (const char* line : {"varkelfilter max-cpu=bogus", "varkelfilter mode=bogus"}) {
    // gst_parse_launch can return an element and an error together, so both are released. The
    // error is what counts as a refusal.
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(line, &error);
    EXPECT_NE(error, nullptr) << line;
    g_clear_error(&error);
    if (parsed != nullptr) gst_object_unref(parsed);
  }
}

// g_object_get hands out a copy of the string, which is turned into a std::string and then freed.
std::string ScriptOf(GstElement* element) {
  gchar* script = nullptr;
  g_object_get(element, "script", &script, nullptr);
  std::string text = script;
  g_free(script);
  return text;
}

TEST(LiveSettingsTest, ANewScriptWhilePlayingTakesEffectAtTheNextFrame) {
  Harness harness({"VarkelReduceBy2()"});
  const std::string caps = Caps(720, 480);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 0), in)), GST_FLOW_OK);
  ASSERT_EQ(harness.PullAll().size(), 1u);
  // Makes sure that the change below is made on a running element; in a stopped one it would be an
  // ordinary setting before the start.
  ASSERT_EQ(GST_STATE(harness.filter()), GST_STATE_PLAYING);

  // Set between two pushes with no new caps from upstream, so the element has to negotiate its
  // output again by itself.
  g_object_set(harness.filter(), "script", "VarkelSelectTopFields().VarkelReduceBy2At60(0)", nullptr);
  EXPECT_EQ(ScriptOf(harness.filter()), "VarkelSelectTopFields().VarkelReduceBy2At60(0)");
  const Frame source = InputFrame(in, 1);
  ASSERT_EQ(harness.Push(NewInputBuffer(source, in)), GST_FLOW_OK);
  // VarkelSelectTopFields makes 720x240 of 720x480 and the second call 360x120 of that, at twice
  // the rate of 30000. The first script gave 360x240, so the height tells the new one from the
  // old.
  const GstVideoInfo out = OutputInfo(harness);
  EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&out), 360);
  EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&out), 120);
  EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&out), 60000);
  const auto outputs = harness.PullAll();
  ASSERT_EQ(outputs.size(), 2u);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(FirstDifference(ExpectedReduceBy2At60(ExpectedSelectTopFields(source), i == 0),
                              ReadOutput(outputs[i].get(), out)),
              "")
        << "output " << i;
  EXPECT_THAT(harness.Messages(), ::testing::IsEmpty());
}

TEST(LiveSettingsTest, ANewModeWhilePlayingTakesEffectAtTheNextFrame) {
  Harness harness({"VarkelReduceBy2()"});
  const std::string caps = "video/x-raw,format=I420,width=64,height=32,framerate=25/1,interlace-mode=progressive";
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 0), in)), GST_FLOW_OK);
  // The input is progressive and the mode is still the default, so the first frame passes at its
  // full width. This is read before the change, which replaces the output caps.
  const GstVideoInfo passed = OutputInfo(harness);
  EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&passed), 64);
  gst_util_set_object_arg(G_OBJECT(harness.filter()), "mode", "interlaced");
  const Frame source = InputFrame(in, 1);
  ASSERT_EQ(harness.Push(NewInputBuffer(source, in)), GST_FLOW_OK);
  const GstVideoInfo out = OutputInfo(harness);
  EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&out), 32);
  const auto outputs = harness.PullAll();
  // Both outputs are pulled together: the first is the frame passed through, the second the
  // processed one, at half the width. That is why index 1 is compared below.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(FirstDifference(ExpectedReduceBy2(source), ReadOutput(outputs[1].get(), out)), "");
}

struct RefusedChangeCase {
  const char* name;
  const char* property;
  const char* value;
  const char* warning;  // the start of it
};
void PrintTo(const RefusedChangeCase& c, std::ostream* out) { *out << c.name; }

class RefusedChangeTest : public ::testing::TestWithParam<RefusedChangeCase> {};

TEST_P(RefusedChangeTest, WarnsAndKeepsTheSettingsAndTheStream) {
  const RefusedChangeCase& c = GetParam();
  Harness harness({"VarkelReduceBy2At60(1)"});
  // The size is chosen for the second case: the running script takes 724x484 and makes 362x242 of
  // it, which the call added there refuses. The refusal therefore depends on the stream and not on
  // the script's text alone.
  const std::string caps = Caps(724, 484);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 0), in)), GST_FLOW_OK);
  ASSERT_EQ(harness.PullAll().size(), 2u);

  // Each read returns a string of its own to be freed. The value is taken before and after the
  // change, so a refused one has to leave the property as it was, not just the processing.
  gchar* before = nullptr;
  g_object_get(harness.filter(), c.property, &before, nullptr);
  gst_util_set_object_arg(G_OBJECT(harness.filter()), c.property, c.value);
  gchar* after = nullptr;
  g_object_get(harness.filter(), c.property, &after, nullptr);
  EXPECT_STREQ(after, before);
  g_free(before);
  g_free(after);
  const auto messages = harness.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // A warning, not an error: an error would tell the application that the stream is over, while
  // here it goes on with the old settings.
  EXPECT_EQ(messages[0].type, GST_MESSAGE_WARNING);
  EXPECT_THAT(messages[0].text, ::testing::StartsWith(c.warning));

  const Frame source = InputFrame(in, 1);
  ASSERT_EQ(harness.Push(NewInputBuffer(source, in)), GST_FLOW_OK);
  const auto outputs = harness.PullAll();
  // Two outputs, the second being the bottom field, are what the old script makes. The push needs
  // no new caps, so the refused change has not cost the stream its negotiation.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(FirstDifference(TopFieldFirst(source, 1), ReadOutput(outputs[1].get(), OutputInfo(harness))), "");
}

// Strings both: g_object_get of max-cpu reads the enum's number.
INSTANTIATE_TEST_SUITE_P(
    Changes, RefusedChangeTest,
    ::testing::Values(
        RefusedChangeCase{"syntax", "script", "VarkelReduceBy2((",
                          "script 'VarkelReduceBy2((': column 17: expected an argument"},
        RefusedChangeCase{"refuses_the_stream", "script", "VarkelReduceBy2At60(1).VarkelReduceBy2()",
                          "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
        RefusedChangeCase{"module", "plugin", "/nonexistent/VarkelReduceBy2.so",
                          "cannot load plugin module /nonexistent/VarkelReduceBy2.so"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveSettingsTest, ACpuCapTheScriptRefusesIsRefusedWithAWarning) {
  Harness harness({"VarkelReduceBy2At60(1)"});
  const std::string caps = Caps(720, 480);
  harness.SetInputCaps(caps);
  const GstVideoInfo in = InfoOf(caps);
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 0), in)), GST_FLOW_OK);
  gst_util_set_object_arg(G_OBJECT(harness.filter()), "max-cpu", "none");
  // The level is an enum and is read as a number, so this case cannot share the string reads of
  // RefusedChangeTest. The starting value of -1 shows up if nothing is read.
  gint level = -1;
  g_object_get(harness.filter(), "max-cpu", &level, nullptr);
  EXPECT_EQ(level, 0) << "still auto";
  const auto messages = harness.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, GST_MESSAGE_WARNING);
  EXPECT_EQ(messages[0].text, "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported");
  ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, 1), in)), GST_FLOW_OK);
  // Nothing was pulled after the first push, so these are two frames from before the refused
  // change and two from after it.
  EXPECT_EQ(harness.PullAll().size(), 4u);
}

// ---------------------------------------------------------------------------
// What teardown leaves.

TEST(TeardownTest, LeavesNoHostObjectAlive) {
  {
    Harness harness({"VarkelSelectTopFields().VarkelReduceBy2At60(1)"});
    // With metas read downstream, outputs can be wrapped instead of copied and so hold on to
    // frames of the host, which is what teardown has to let go of.
    harness.PeerReadsVideoMeta();
    const std::string caps = Caps(720, 480);
    harness.SetInputCaps(caps);
    const GstVideoInfo in = InfoOf(caps);
    for (int n = 0; n < 4; ++n) ASSERT_EQ(harness.Push(NewInputBuffer(InputFrame(in, n), in)), GST_FLOW_OK);
    // The pulled buffers are a temporary, released at the end of this statement and so before the
    // harness goes.
    EXPECT_EQ(harness.PullAll().size(), 8u);
    // Shows that the count does see a running session; otherwise the zeros checked below would
    // prove little.
    EXPECT_EQ(Session::Live(), 1);
  }
  ExpectNoLiveHostObjects();
}

TEST(TeardownTest, ABufferHeldPastTeardownKeepsItsFrameUntilReleased) {
  // These outlive the block below, and with it the harness: the buffer itself, the bytes it must
  // hold and the layout to read it by.
  BufferPtr kept;
  Frame expected;
  GstVideoInfo out;
  {
    Harness harness({"VarkelReduceBy2()"});
    harness.PeerReadsVideoMeta();
    const std::string caps = Caps(720, 480);
    harness.SetInputCaps(caps);
    const GstVideoInfo in = InfoOf(caps);
    const Frame source = InputFrame(in, 3);
    expected = ExpectedReduceBy2(source);
    ASSERT_EQ(harness.Push(NewInputBuffer(source, in)), GST_FLOW_OK);
    out = OutputInfo(harness);
    auto outputs = harness.PullAll();
    ASSERT_EQ(outputs.size(), 1u);
    // Moves the reference out of the list, so this buffer is not released with the others and is
    // the one thing that still refers to the host.
    kept = std::move(outputs[0]);
  }
  // The element is gone, yet the session stays for as long as a wrapped frame is out: the memory
  // of the buffer belongs to it. One lease stands for the one buffer kept.
  EXPECT_EQ(Session::Live(), 1);
  EXPECT_EQ(Session::LiveLeases(), 1);
  EXPECT_EQ(FirstDifference(expected, ReadOutput(kept.get(), out)), "");
  // Released from another thread, as a sink's would be.
  std::thread([buffer = kept.release()] { gst_buffer_unref(buffer); }).join();
  // Releasing the last buffer has to end the session as well, on whichever thread that happens.
  // The join before this makes the counts final.
  ExpectNoLiveHostObjects();
}

// Outputs freed on other threads come back to the streaming side, which
// reuses their frames: the pool stays small however long the stream.
TEST(SessionTest, FramesFreedOnOtherThreadsReturnToThePool) {
  // Drives a session without an element around it. The order of these settings is not that of
  // ElementSettings: here the module comes before the processor level.
  auto session = Session::Open({"VarkelReduceBy2()", VARKEL_PLUGIN_PATH, "auto"});
  const GstVideoInfo in = InfoOf(Caps(720, 480));
  const GstVideoInfo out = InfoOf(Caps(360, 240));
  // The session needs the input format first; after that each round presents a frame and then
  // serves output 0 of it.
  session->Configure(in);
  for (int n = 0; n < 40; ++n) {
    GstBuffer* input = NewInputBuffer(InputFrame(in, n), in);
    session->Present(input);
    // The test gives up its own reference before the frame is served, so the session has to hold
    // on to what it still needs of the input.
    gst_buffer_unref(input);
    GstBuffer* output = gst_buffer_new();
    // The wrapped memory becomes part of the buffer, so releasing the buffer is what gives the
    // frame back.
    gst_buffer_append_memory(output, session->WrapFrame(session->Serve(0), GST_VIDEO_INFO_SIZE(&out)));
    // Joined in every round, so a frame has been given back before the next is served and no more
    // than one output is out at a time.
    std::thread([output] { gst_buffer_unref(output); }).join();
  }
  // Forty frames went through, so a pool that did not take back frames released on other threads
  // would be far above this bound.
  EXPECT_LE(session->frames().Buffers(), 3);
  GstBuffer* last = gst_buffer_new();
  // Serves output 0 again without presenting a new input, so the last one presented must still be
  // at hand.
  gst_buffer_append_memory(last, session->WrapFrame(session->Serve(0), GST_VIDEO_INFO_SIZE(&out)));
  // Closed on purpose while a buffer is still out: closing must not take the frame from under it.
  // The count drops to zero when that buffer is released on its own thread.
  session->Close();
  EXPECT_EQ(session->frames().LiveFrames(), 1) << "the buffer still carries its frame";
  std::thread([last] { gst_buffer_unref(last); }).join();
  EXPECT_EQ(session->frames().LiveFrames(), 0);
  // The session object itself is counted too, so it has to go before the final check.
  session.reset();
  ExpectNoLiveHostObjects();
}

}  // namespace
}  // namespace varkel::test
