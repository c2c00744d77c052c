// The AviSynth+ C face in the test host: its loading and registration, the
// module's bytes on the same frames, the references, its refusals as
// script errors, the field order of frames, the properties it writes,
// frames served from several threads, and every reference given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/avisynth/avs_host.h"
#include "tests/planar_reference.h"
#include "tests/test_host.h"

namespace varkel::avstest {
namespace {

using test::Frame;
using test::Plane;

// The braces fill `ints`, `floats` and `data` in that order. Property's equality compares all
// three lists, so an int 1 never equals a float 1.0 in the property tests.
Property Int(int64_t value) { return Property{{value}, {}, {}}; }
Property Data(std::string value) { return Property{{}, {}, {std::move(value)}}; }

// Frame rate and image_type stay at ClipInfo's defaults, 30000/1001 and 0; a test that needs
// others sets them on the result.
ClipInfo Clip(int width, int height, int frames = 4, int pixel_type = kYV12) {
  ClipInfo info;
  info.width = width, info.height = height, info.num_frames = frames, info.pixel_type = pixel_type;
  return info;
}

Plane PlaneOf(const PlaneBytes& bytes) { return Plane{bytes.width, bytes.height, bytes.bytes}; }
// Indexes three planes without looking at the size, so the caller must know the frame has them.
// Single-plane formats go through PlanesOfBytes instead.
Frame FrameOf(const std::vector<PlaneBytes>& planes) {
  return Frame{PlaneOf(planes[0]), PlaneOf(planes[1]), PlaneOf(planes[2])};
}
std::vector<PlaneBytes> PlanesOf(const Frame& frame) {
  return {PlaneBytes{frame.y.width, frame.y.height, frame.y.bytes},
          PlaneBytes{frame.u.width, frame.u.height, frame.u.bytes},
          PlaneBytes{frame.v.width, frame.v.height, frame.v.bytes}};
}

// The CPU flags of the widest kernels this processor has.
int WidestFlags() {
  // The masks are OR-ed over the available variants, so the host reports every feature that one of
  // them asks for. A result of 0 would make the functions refuse, as the host made with 0 flags
  // below shows.
  int flags = 0;
  for (const test::Variant& variant : test::AvailableVariants()) flags |= int(variant.cpu_mask);
  return flags;
}

class FaceTest : public ::testing::Test {
 protected:
  // LiveCounts covers every Host in the process, so the test compares with a snapshot taken here
  // and not with zero.
  void SetUp() override { before_ = LiveCounts(); }

  // The order matters: clips are released through their hosts while those still exist, then the
  // hosts go, and only then can the counts be compared. A clip that was not handed to Keep, or
  // released by hand, shows up here as a difference.
  void TearDown() override {
    for (auto& [host, clip] : clips_) host->Release(clip);
    clips_.clear();
    hosts_.clear();
    EXPECT_EQ(LiveCounts(), before_) << "frames, clips or filter instances left alive";
  }

  // Hosts are held by pointer, so the reference returned here and the Host pointers in clips_ stay
  // good when a later call makes the vector grow. A failed load is only recorded, since a function
  // that returns a value cannot use ASSERT.
  Host& NewHost(int cpu_flags = WidestFlags(), int version = 12, int bugfix = 0) {
    hosts_.push_back(std::make_unique<Host>(cpu_flags, version, bugfix));
    Host& host = *hosts_.back();
    EXPECT_EQ(host.LoadPlugin(VARKEL_AVS_PLUGIN_PATH), "");
    return host;
  }

  // This is the first host the test made, whatever its flags and version, and a default one only
  // if there is none yet. A test that wants both the default host and a special one must therefore
  // call host() before NewHost.
  Host& host() {
    if (hosts_.empty()) NewHost();
    return *hosts_.front();
  }

  // Takes over the one reference the clip stands for, to be released once in TearDown. Null passes
  // through unrecorded, so the result of a refused call can be handed in as it is.
  HostClip* Keep(Host& host, HostClip* clip) {
    if (clip) clips_.emplace_back(&host, clip);
    return clip;
  }

  // A source whose frame n holds random bytes and the properties `props(n)`.
  HostClip* Source(Host& host, const ClipInfo& info, std::function<Properties(int)> props = {},
                   std::function<bool(int)> parity = {}) {
    // The painter runs at a frame's first request, long after this call has returned, so it holds
    // `props` by value. It leaves the planes alone, which is what keeps the host's random bytes in
    // them.
    return Keep(host, host.NewSource(
                          info,
                          [props](int n, std::vector<PlaneBytes>&, Properties& out) {
                            if (props) out = props(n);
                          },
                          std::move(parity)));
  }
  HostClip* Source(const ClipInfo& info, std::function<Properties(int)> props = {}) {
    return Source(host(), info, std::move(props));
  }

  // The clip goes in front of the other arguments because every function's parameter string starts
  // with "c". `extra` is a copy, so a table of cases can pass its arguments again and again.
  HostClip* Apply(Host& host, const std::string& function, HostClip* clip, std::vector<Argument> extra,
                  std::string& error) {
    extra.insert(extra.begin(), ClipArg(clip));
    return Keep(host, host.Invoke(function, extra, error));
  }
  // For calls that ought to succeed: a refusal fails the test with the host's message, but null
  // still comes back. Callers that go on to use the clip guard with ASSERT_TRUE.
  HostClip* Apply(Host& host, const std::string& function, HostClip* clip, std::vector<Argument> extra = {}) {
    std::string error;
    HostClip* out = Apply(host, function, clip, std::move(extra), error);
    EXPECT_TRUE(out) << function << ": " << error;
    return out;
  }
  HostClip* Apply(const std::string& function, HostClip* clip, std::vector<Argument> extra = {}) {
    return Apply(host(), function, clip, std::move(extra));
  }

  // If the function takes the clip after all, Apply has already recorded the new clip, so the
  // failed expectation does not also cause a leak report in TearDown.
  std::string Refusal(Host& host, const std::string& function, HostClip* clip, std::vector<Argument> extra = {}) {
    std::string error;
    EXPECT_FALSE(Apply(host, function, clip, std::move(extra), error)) << function << " took the clip";
    return error;
  }

  // A failed request or a frame without exactly three planes gives an empty Frame, so FrameOf
  // never indexes past the end and the caller's comparison has something to work on.
  Frame FrameAt(Host& host, HostClip* clip, int n) {
    std::vector<PlaneBytes> planes;
    std::string error;
    EXPECT_TRUE(host.GetFrame(clip, n, &planes, nullptr, error)) << error;
    return planes.size() == 3 ? FrameOf(planes) : Frame{};
  }
  Frame FrameAt(HostClip* clip, int n) { return FrameAt(host(), clip, n); }

  // Asks the first host, so the clip must be one of its own. The null planes argument leaves the
  // pixels out of the request.
  Properties PropertiesAt(HostClip* clip, int n) {
    Properties props;
    std::string error;
    EXPECT_TRUE(host().GetFrame(clip, n, nullptr, &props, error)) << error;
    return props;
  }

  Counts before_{};
  std::vector<std::unique_ptr<Host>> hosts_;
  // Raw pointers into hosts_: an entry must be released and dropped before its host is destroyed.
  std::vector<std::pair<Host*, HostClip*>> clips_;
};

// In the module's order, with its forms.
TEST_F(FaceTest, LoadsThroughInit2AndRegistersTheModulesFormsUnderBothNames) {
  Host& h = host();
#if defined(_WIN32) && !defined(_WIN64)
  EXPECT_EQ(h.entry_point(), "avisynth_c_plugin_init2@4");  // mingw's decoration, the host's second name
#else
  EXPECT_EQ(h.entry_point(), "avisynth_c_plugin_init2");
#endif
  // Only the name is looked for, so the rest of the text can change without breaking the test.
  EXPECT_NE(h.plugin_text().find("Varkel"), std::string::npos);
  // Each function appears twice in a row, its own name first and then the one prefixed with the
  // plugin file's base name, VarkelAvs. The loop below compares by index, so the order of
  // registration is tested as well.
  const std::vector<Registration> expected = {
      {"VarkelReduceBy2", "c"},
      {"VarkelAvs_VarkelReduceBy2", "c"},
      {"VarkelReduceBy2At60", "c[top_field_first]i"},
      {"VarkelAvs_VarkelReduceBy2At60", "c[top_field_first]i"},
      {"VarkelSelectTopFields", "c"},
      {"VarkelAvs_VarkelSelectTopFields", "c"},
  };
  const std::vector<Registration> functions = h.Functions();
  // Stops here on a different count, since the loop below indexes `functions` by the expected
  // size.
  ASSERT_EQ(functions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(functions[i].name, expected[i].name);
    EXPECT_EQ(functions[i].params, expected[i].params);
  }
  // A second LoadPlugin of the same file does nothing.
  EXPECT_EQ(h.LoadPlugin(VARKEL_AVS_PLUGIN_PATH), "");
  // Still six: a repeated load must not register the names again.
  EXPECT_EQ(h.Functions().size(), expected.size());
  // The canonical name is the same function.
  HostClip* source = Source(Clip(16, 8, 1));
  // Both filters read one source, whose frame is painted once and then kept, so the two outputs
  // come from the same random bytes.
  EXPECT_EQ(test::FirstDifference(FrameAt(Apply("VarkelReduceBy2", source), 0),
                                  FrameAt(Apply("VarkelAvs_VarkelReduceBy2", source), 0)),
            "");
}

// A host before interface 11 enters through ..._init, and hands 64-bit
// ints over narrowed.
TEST_F(FaceTest, AnOlderHostEntersThroughInitAndGetsTheSameFunctions) {
  Host& older = NewHost(WidestFlags(), 10);
#if defined(_WIN32) && !defined(_WIN64)
  EXPECT_EQ(older.entry_point(), "avisynth_c_plugin_init@4");
#else
  EXPECT_EQ(older.entry_point(), "avisynth_c_plugin_init");
#endif
  EXPECT_EQ(older.Functions().size(), 6u);
  HostClip* source = Source(older, Clip(24, 8, 1));
  // A 64-bit 0 must still arrive as bottom field first after the host has narrowed it. Were it
  // lost, the clip's parity would decide instead.
  HostClip* fields = Apply(older, "VarkelReduceBy2At60", source, {LongArg(0, "top_field_first")});
  ASSERT_TRUE(fields);
  const Frame in = FrameAt(older, source, 0);
  // The reference's second argument is true when the output frame shows the bottom field. With
  // top_field_first at 0, frame 0 is that field.
  EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(in, true), FrameAt(older, fields, 0)), "");
}

// The module in our runtime and the face in the test host, given the same
// frames, on every size class the kernels' blocks make and every kernel
// variant, in both field orders.
TEST_F(FaceTest, WritesTheModulesBytes) {
  // Both sides are multiples of 4 throughout, as the module refuses anything else.
  const int sizes[][2] = {{4, 4}, {12, 8}, {36, 12}, {100, 36}, {260, 16}, {724, 20}, {1928, 8}};
  for (const test::Variant& variant : test::AvailableVariants()) {
    Host& h = NewHost(int(variant.cpu_mask));
    // The module gets the same CPU mask as the host, so each side is held to the same variant's
    // features.
    test::PluginHost module(variant.cpu_mask);
    for (const auto& [width, height] : sizes) {
      constexpr int kFrames = 2;
      const VideoInfo vi = test::ClipInfo(width, height, CS_YV12, kFrames);
      // The 5 here and the 5 in the painter below must stay equal: they are what gives both sides
      // the same frames.
      const ClipRef module_source = test::NewRandomClip(vi, 5);
      HostClip* source = Keep(h, h.NewSource(Clip(width, height, kFrames),
                                             [vi](int n, std::vector<PlaneBytes>& planes, Properties&) {
                                               planes = PlanesOf(test::RandomFrame(vi, 5, n));
                                             }));
      // Only VarkelReduceBy2At60 takes the field order. The other two functions run with identical
      // arguments in both rounds.
      for (int tff : {1, 0}) {
        struct Case {
          const char* function;
          std::vector<Argument> args;
          ClipRef module_clip;
        };
        const Case cases[] = {
            {"VarkelReduceBy2", {}, module.Apply("VarkelReduceBy2", module_source)},
            {"VarkelSelectTopFields", {}, module.Apply("VarkelSelectTopFields", module_source)},
            {"VarkelReduceBy2At60", {IntArg(tff)}, module.Apply("VarkelReduceBy2At60", module_source, tff)},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.function) + " " + variant.name + " " + std::to_string(width) + "x" +
                       std::to_string(height) + " tff=" + std::to_string(tff));
          HostClip* clip = Apply(h, c.function, source, c.args);
          ASSERT_TRUE(clip);
          // The frame count is settled first because the loop asks both clips for every n below
          // it. For VarkelReduceBy2At60 that is 4 frames from 2.
          ASSERT_EQ(h.InfoOf(clip).num_frames, c.module_clip->info().num_frames);
          for (int n = 0; n < h.InfoOf(clip).num_frames; ++n)
            EXPECT_EQ(test::FirstDifference(test::ReadFrame(c.module_clip->Frame(n, module.env)), FrameAt(h, clip, n)),
                      "")
                << "frame " << n;
        }
      }
    }
  }
}

TEST_F(FaceTest, TakesI420AsTheModuleDoes) {
  // The U and V planes hold different random bytes, so a filter that swapped them for this format
  // would not match the reference.
  HostClip* source = Source(Clip(40, 16, 1, kI420));
  const Frame in = FrameAt(source, 0);
  EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2(in), FrameAt(Apply("VarkelReduceBy2", source), 0)), "");
}

// The module's messages, as script errors a try/catch catches; a size
// refusal names the clip's size.
TEST_F(FaceTest, RefusesWhatTheModuleRefusesWithItsMessages) {
  // One clip and the exact text expected from each of the three functions. The strings are
  // compared whole, so even "format" against "formats" in the constants below counts.
  struct Case {
    ClipInfo clip;
    const char* reduce, *select, *at60;
  };
  const char* const kReduceFormat = "VarkelReduceBy2: Supports YV12 color format only";
  const char* const kSelectFormat = "VarkelSelectTopFields: Supports YV12 color format only";
  const char* const kAt60Format = "VarkelReduceBy2At60: Supports YV12 color formats only";
  // 722 is 4 * 180 + 2 and 482 is 4 * 120 + 2, so the first two cases break the rule on one side
  // each: 480 and 720 are multiples of 4.
  std::vector<Case> cases = {
      {Clip(722, 480), "Sorry, VarkelReduceBy2 needs size multiples of 4x4; the clip is 722x480",
       "Sorry, VarkelSelectTopFields needs size multiples of 4x4; the clip is 722x480",
       "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4; the clip is 722x480"},
      {Clip(720, 482), "Sorry, VarkelReduceBy2 needs size multiples of 4x4; the clip is 720x482",
       "Sorry, VarkelSelectTopFields needs size multiples of 4x4; the clip is 720x482",
       "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4; the clip is 720x482"},
      // Size comes first, as in the module.
      {Clip(722, 480, 4, kYUY2), "Sorry, VarkelReduceBy2 needs size multiples of 4x4; the clip is 722x480",
       "Sorry, VarkelSelectTopFields needs size multiples of 4x4; the clip is 722x480",
       "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4; the clip is 722x480"},
  };
  // What the functions do not take: packed formats, RGB, alpha, and 4:1:0,
  // whose chroma has no row per field row.
  for (int format : {kYUV9, kYUY2, kRGB24, kRGB32, kRGBP, kYUVA420, kYUVA420 | kBits10})
    cases.push_back({Clip(720, 480, 4, format), kReduceFormat, kSelectFormat, kAt60Format});
  // The formats the module does not take and the functions do: the size
  // that gives whole planes in the output.
  cases.push_back({Clip(721, 480, 4, kYV16 | kBits10),
                   "Sorry, VarkelReduceBy2 needs size multiples of 4x2 in this format; the clip is 721x480",
                   "Sorry, VarkelSelectTopFields needs size multiples of 2x2 in this format; the clip is 721x480",
                   "Sorry, VarkelReduceBy2At60 needs size multiples of 4x2 in this format; the clip is 721x480"});
  // With one plane there is no chroma to keep whole, so only the output's own halving counts.
  // VarkelSelectTopFields keeps the width and accepts 721; the odd height 481 is what makes it
  // refuse.
  cases.push_back({Clip(721, 481, 4, kY8 | kBitsFloat),
                   "Sorry, VarkelReduceBy2 needs size multiples of 2x2 in this format; the clip is 721x481",
                   "Sorry, VarkelSelectTopFields needs size multiples of 1x2 in this format; the clip is 721x481",
                   "Sorry, VarkelReduceBy2At60 needs size multiples of 2x2 in this format; the clip is 721x481"});
  // Chroma is a quarter as wide here, so halving the width needs multiples of 8, and 724 is 8 * 90
  // + 4. It is also 4 * 181, so VarkelSelectTopFields refuses for the height alone.
  cases.push_back({Clip(724, 481, 4, kYV411),
                   "Sorry, VarkelReduceBy2 needs size multiples of 8x2 in this format; the clip is 724x481",
                   "Sorry, VarkelSelectTopFields needs size multiples of 4x2 in this format; the clip is 724x481",
                   "Sorry, VarkelReduceBy2At60 needs size multiples of 8x2 in this format; the clip is 724x481"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clip.width) + "x" + std::to_string(c.clip.height) + " pixel type " +
                 std::to_string(unsigned(c.clip.pixel_type)));
    HostClip* source = Source(c.clip);
    EXPECT_EQ(Refusal(host(), "VarkelReduceBy2", source), c.reduce);
    EXPECT_EQ(Refusal(host(), "VarkelSelectTopFields", source), c.select);
    // Asked with and without the int: the refusal must not depend on whether the field order was
    // given.
    EXPECT_EQ(Refusal(host(), "VarkelReduceBy2At60", source, {IntArg(1)}), c.at60);
    EXPECT_EQ(Refusal(host(), "VarkelReduceBy2At60", source), c.at60);
  }
  // A processor without the byte operations, as the host reports it, in
  // every format.
  Host& bare = NewHost(0);
  // The size suits all three formats and the formats are ones the functions take, so the processor
  // is the only ground for refusal.
  for (int format : {kYV12, kYV24 | kBits16, kY8 | kBitsFloat}) {
    HostClip* source = Source(bare, Clip(720, 480, 4, format));
    EXPECT_EQ(Refusal(bare, "VarkelReduceBy2", source), "VarkelReduceBy2 requires SSEMMX support");
    EXPECT_EQ(Refusal(bare, "VarkelSelectTopFields", source), "VarkelSelectTopFields requires SSEMMX support");
    EXPECT_EQ(Refusal(bare, "VarkelReduceBy2At60", source, {IntArg(1)}),
              "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported");
  }
  // The module's arguments only.
  EXPECT_EQ(Refusal(host(), "VarkelReduceBy2", Source(Clip(8, 8)), {IntArg(1)}),
            "Script error: Invalid arguments to function 'VarkelReduceBy2'.");
}

TEST_F(FaceTest, RefusesAClipTooLongToDouble) {
  // INT_MAX / 2 + 1 is 1073741824, the smallest count whose double, 2147483648, no longer fits an
  // int.
  EXPECT_EQ(Refusal(host(), "VarkelReduceBy2At60", Source(Clip(8, 8, INT_MAX / 2 + 1))),
            "VarkelReduceBy2At60: a clip of 1073741824 frames is too long to double");
}

// The host's CPU flags choose the kernels; none of them changes a byte.
TEST_F(FaceTest, MatchesTheReferencesUnderEveryVariant) {
  for (const test::Variant& variant : test::AvailableVariants()) {
    SCOPED_TRACE(variant.name);
    Host& h = NewHost(int(variant.cpu_mask));
    HostClip* source = Source(h, Clip(132, 20, 2));
    HostClip* reduce = Apply(h, "VarkelReduceBy2", source);
    HostClip* select = Apply(h, "VarkelSelectTopFields", source);
    HostClip* at60 = Apply(h, "VarkelReduceBy2At60", source, {IntArg(0)});
    for (int n = 0; n < 2; ++n) {
      const Frame in = FrameAt(h, source, n);
      EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2(in), FrameAt(h, reduce, n)), "");
      EXPECT_EQ(test::FirstDifference(test::ExpectedSelectTopFields(in), FrameAt(h, select, n)), "");
    }
    // Output frames 2m and 2m + 1 come from source frame m. The clip was made with 0, bottom field
    // first, so the even ones show the bottom field.
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(FrameAt(h, source, n / 2), n % 2 == 0),
                                      FrameAt(h, at60, n)),
                "")
          << "field " << n;
  }
}

// Without the int each source frame's _FieldBased decides, then the
// clip's parity; given, it decides as the module's does (1 top first, 0
// bottom first, anything else the top field twice), by position or name,
// as an int of either width.
TEST_F(FaceTest, FieldOrderComesFromTheArgumentElseEachFrameElseTheClip) {
  // Frames 0 and 1 say top and bottom first, 2 says progressive and 3 says
  // nothing: both of those take the clip's parity, top for even frames.
  const auto field_based = [](int n) -> Properties {
    if (n == 0) return {{"_FieldBased", Int(2)}};
    if (n == 1) return {{"_FieldBased", Int(1)}};
    if (n == 2) return {{"_FieldBased", Int(0)}};
    return {};
  };
  // Parity is true for frames 0 and 2. Frame 2 thus falls back to top first and frame 3 to bottom
  // first, which gives the 1, 0, 1, 0 expected without an argument.
  HostClip* mixed = Source(host(), Clip(24, 8, 4), field_based, [](int n) { return n % 2 == 0; });
  // ShowsBottomField's argument for each source frame.
  struct Case {
    // `field_order` is 1 for top first and 0 for bottom first. An output frame shows the bottom
    // field when n % 2 equals it; 5 equals neither remainder, so both frames of the pair show the
    // top field.
    std::vector<Argument> args;
    int field_order[4];
  };
  const Case cases[] = {
      {{}, {1, 0, 1, 0}},
      {{IntArg(1)}, {1, 1, 1, 1}},
      {{IntArg(0)}, {0, 0, 0, 0}},
      {{IntArg(1, "top_field_first")}, {1, 1, 1, 1}},
      {{LongArg(0, "top_field_first")}, {0, 0, 0, 0}},
      {{IntArg(5)}, {5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    HostClip* fields = Apply("VarkelReduceBy2At60", mixed, c.args);
    ASSERT_TRUE(fields);
    for (int n = 0; n < 8; ++n) {
      const int m = n / 2;
      SCOPED_TRACE("arguments " + std::to_string(c.args.size()) + " frame " + std::to_string(n));
      // With order 1, frame 0 compares 0 == 1 and shows the top field, then frame 1 compares 1 ==
      // 1 and shows the bottom one. With order 0 the two swap.
      EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(FrameAt(mixed, m), n % 2 == c.field_order[m]),
                                      FrameAt(fields, n)),
                "");
    }
  }
}

// The host returns properties sorted by key, while the tests build theirs by appending, so the
// expected list must be sorted before the two vectors are compared. Byte order puts "Custom" and
// "Text" ahead of the names that start with an underscore.
Properties Sorted(Properties props) {
  std::sort(props.begin(), props.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return props;
}

TEST_F(FaceTest, CarriesEveryPropertyOverAndWritesProgressiveFrames) {
  const Properties common = {{"_Matrix", Int(6)},         {"_ChromaLocation", Int(2)}, {"_ColorRange", Int(1)},
                             {"_Primaries", Int(6)},      {"_Transfer", Int(6)},       {"_Combed", Int(1)},
                             {"_PictType", Data("B")},    {"_AbsoluteTime", Property{{}, {1.5}, {}}},
                             {"Custom", Property{{3, 4}, {}, {}}}, {"Text", Data("user's")}};
  struct Case {
    const char* function;
    Properties in;   // beside `common`
    Properties out;  // beside `common`
  };
  // The full set a field-based source may carry. `_Field` is missing from every expected output
  // below, because the frames written are progressive and no longer single fields.
  const Properties durations_sar = {{"_FieldBased", Int(2)},      {"_Field", Int(1)},     {"_DurationNum", Int(1001)},
                                    {"_DurationDen", Int(30000)}, {"_SARNum", Int(10)}, {"_SARDen", Int(11)}};
  // Doubling the rate halves a duration: 1001/30000 becomes 1001/60000, and 2/50 becomes 1/50.
  // Halving only the height halves the sample aspect: 10/11 becomes 5/11. Halving both sides
  // leaves the aspect as it was, even an unknown 0/1.
  const Case cases[] = {
      {"VarkelReduceBy2", durations_sar,
       {{"_FieldBased", Int(0)}, {"_DurationNum", Int(1001)}, {"_DurationDen", Int(30000)}, {"_SARNum", Int(10)},
        {"_SARDen", Int(11)}}},
      // Half the height at the same width: the display aspect stays.
      {"VarkelSelectTopFields", durations_sar,
       {{"_FieldBased", Int(0)}, {"_DurationNum", Int(1001)}, {"_DurationDen", Int(30000)}, {"_SARNum", Int(5)},
        {"_SARDen", Int(11)}}},
      {"VarkelReduceBy2At60", durations_sar,
       {{"_FieldBased", Int(0)}, {"_DurationNum", Int(1001)}, {"_DurationDen", Int(60000)}, {"_SARNum", Int(10)},
        {"_SARDen", Int(11)}}},
      // What the source does not say is not made up, but _FieldBased.
      {"VarkelReduceBy2", {}, {{"_FieldBased", Int(0)}}},
      {"VarkelReduceBy2At60", {{"_FieldBased", Int(1)}}, {{"_FieldBased", Int(0)}}},
      // An unknown aspect is square where the shape changes, as every face
      // has it: the half-height frames keep the picture's shape.
      {"VarkelSelectTopFields", {{"_SARNum", Int(0)}, {"_SARDen", Int(1)}},
       {{"_FieldBased", Int(0)}, {"_SARNum", Int(1)}, {"_SARDen", Int(2)}}},
      {"VarkelReduceBy2", {{"_SARNum", Int(0)}, {"_SARDen", Int(1)}},
       {{"_FieldBased", Int(0)}, {"_SARNum", Int(0)}, {"_SARDen", Int(1)}}},
      {"VarkelSelectTopFields", {{"_SARNum", Int(1)}, {"_SARDen", Int(2)}},
       {{"_FieldBased", Int(0)}, {"_SARNum", Int(1)}, {"_SARDen", Int(4)}}},
      {"VarkelReduceBy2At60", {{"_DurationNum", Int(2)}, {"_DurationDen", Int(50)}},
       {{"_FieldBased", Int(0)}, {"_DurationNum", Int(1)}, {"_DurationDen", Int(50)}}},
      {"VarkelReduceBy2At60", {{"_DurationNum", Int(1001)}, {"_DurationDen", Int(60001)}},
       {{"_FieldBased", Int(0)}, {"_DurationNum", Int(1001)}, {"_DurationDen", Int(120002)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " with " + std::to_string(c.in.size()) + " properties");
    // The cases must not repeat a key of `common`, or the lists would hold it twice.
    Properties in = common, out = common;
    in.insert(in.end(), c.in.begin(), c.in.end());
    out.insert(out.end(), c.out.begin(), c.out.end());
    // The painter refers to this round's `in`, but the source lives until TearDown. Its frames
    // must therefore be first requested within the round, as the checks below do; frames already
    // painted are kept and need `in` no more.
    HostClip* source = Source(Clip(40, 24, 2), [&](int) { return in; });
    HostClip* clip = Apply(c.function, source);
    ASSERT_TRUE(clip);
    for (int n = 0; n < 2; ++n) EXPECT_EQ(PropertiesAt(clip, n), Sorted(out)) << "frame " << n;
    // The source's frames are as they were.
    EXPECT_EQ(PropertiesAt(source, 0), Sorted(in));
  }
}

TEST_F(FaceTest, DescribesTheOutputClips) {
  struct Case {
    const char* function;
    unsigned fps_num, fps_den;
    int width, height, frames, image_type;
    unsigned out_num, out_den;
    int out_width, out_height, out_frames;
  };
  // The value is 0x300, clear of the three field bits 1, 2 and 4. Masking with it below therefore
  // drops the field flags and keeps the rest.
  constexpr int kAudioMask = 0x30 << 4;  // channel mask bits stay
  // Doubling 30000/1001 gives 60000/1001, while 25/2 gives 25/1 in lowest terms and an unknown 0/1
  // stays 0/1. VarkelSelectTopFields halves the height only; the other two halve both sides.
  const Case cases[] = {
      {"VarkelReduceBy2", 30000, 1001, 720, 480, 7, kImageTff, 30000, 1001, 360, 240, 7},
      {"VarkelSelectTopFields", 25, 1, 720, 576, 7, kImageBff | kImageFieldBased, 25, 1, 720, 288, 7},
      {"VarkelReduceBy2At60", 30000, 1001, 720, 480, 7, kImageTff | kAudioMask, 60000, 1001, 360, 240, 14},
      {"VarkelReduceBy2At60", 25, 2, 720, 576, 3, 0, 25, 1, 360, 288, 6},
      {"VarkelReduceBy2At60", 0, 1, 1920, 1080, 1, 0, 0, 1, 960, 540, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ClipInfo info = Clip(c.width, c.height, c.frames);
    info.fps_num = c.fps_num, info.fps_den = c.fps_den, info.image_type = c.image_type;
    HostClip* out = Apply(c.function, Source(info));
    ASSERT_TRUE(out);
    // Starts from the source's own description, so whatever is not replaced below, the pixel type
    // included, must come through unchanged.
    ClipInfo expected = info;
    expected.fps_num = c.out_num, expected.fps_den = c.out_den, expected.width = c.out_width;
    expected.height = c.out_height, expected.num_frames = c.out_frames;
    expected.image_type = c.image_type & kAudioMask;
    EXPECT_EQ(host().InfoOf(out), expected);
  }
}

TEST_F(FaceTest, ReduceBy2At60AnswersTheParityOfItsSourceFrame) {
  // Only source frame 1 has true parity, so output frames 2 and 3 must answer true and the other
  // four false. The argument of 1 sets the field order and must not colour this answer.
  HostClip* source = Source(host(), Clip(8, 8, 3), {}, [](int n) { return n == 1; });
  HostClip* fields = Apply("VarkelReduceBy2At60", source, {IntArg(1)});
  ASSERT_TRUE(fields);
  for (int n = 0; n < 6; ++n) EXPECT_EQ(host().ParityOf(fields, n), n / 2 == 1) << "frame " << n;
}

// A host at interface 8.0 has property calls a C plugin cannot rely on:
// the functions exist and refuse, saying what to load instead.
TEST_F(FaceTest, AHostWithoutUsablePropertiesGetsAMessageForEachFunction) {
  // 8.0 answers no version query; 6 is the classic host's level (whose
  // loader a real plugin of ours never gets past: it lacks the property
  // calls the plugin imports).
  for (int version : {8, 6}) {
    Host& old = NewHost(WidestFlags(), version, 0);
    // The names must be registered even here, or a script would get an unknown-function error in
    // place of the message that says what to do.
    ASSERT_EQ(old.Functions().size(), 6u);
    HostClip* source = Source(old, Clip(16, 8));
    for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"}) {
      const std::string message = Refusal(old, function, source);
      // Looks for the needed interface level only, so the rest of the wording is free to change.
      EXPECT_NE(message.find("interface 8.1"), std::string::npos) << version << ": " << message;
    }
  }
  // 8.1 answers the version query and is enough.
  Host& fixed = NewHost(WidestFlags(), 8, 1);
  EXPECT_TRUE(Apply(fixed, "VarkelReduceBy2", Source(fixed, Clip(16, 8))));
}

TEST_F(FaceTest, DeclaresItselfANiceFilter) {
  HostClip* source = Source(Clip(16, 8));
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"})
    EXPECT_EQ(host().MtModeOf(Apply(function, source)), kMtNiceFilter) << function;
}

// Concurrent: every source request waits for the other threads' to
// arrive, so the test ends only if one filter serves that many frames at
// once; then one filter per thread; then shuffled requests of several
// threads, each frame against the one served alone.
TEST_F(FaceTest, ConcurrentRequestsOnOneFilterAndOnAFilterPerThread) {
  constexpr int kThreads = 4;
  Host& h = host();
  // Even source frames carry `_FieldBased` 1, bottom first, and odd ones 2, top first. One filter
  // must thus decide the order per frame while several threads are inside it.
  HostClip* source =
      Source(h, Clip(100, 36, kThreads), [](int n) { return Properties{{"_FieldBased", Int(1 + n % 2)}}; });
  const char* const functions[] = {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"};
  std::vector<std::vector<Frame>> expected(3);
  // Eight references cover the doubled clip. The other two functions have only four frames, so for
  // them the index wraps and the second half goes unused.
  for (int n = 0; n < 2 * kThreads; ++n) {
    const Frame in = FrameAt(h, source, n % kThreads);
    expected[0].push_back(test::ExpectedReduceBy2(in));
    expected[1].push_back(test::ExpectedSelectTopFields(in));
    // Even source frames bottom field first, odd ones top first.
    const int m = n / 2;
    expected[2].push_back(test::ExpectedReduceBy2At60(FrameAt(h, source, m), (n % 2 == 0) == (m % 2 == 0)));
  }
  // The references above had to be computed first, because a lone source request from here on
  // would wait for three more. For the same reason, creating a filter below must not request a
  // source frame.
  h.RendezvousInSourceFrames(kThreads);
  for (int f = 0; f < 3; ++f) {
    HostClip* shared = Apply(h, functions[f], source);
    ASSERT_TRUE(shared);
    // Sized before the threads start, so each writes an element of its own and no lock is needed.
    // The elements are read only after the joins.
    std::vector<Frame> served(kThreads);
    std::vector<std::thread> threads;
    // `n` is captured by value, because the loop changes it while the threads run. For
    // VarkelReduceBy2At60 the four frames come from source frames 0, 0, 1 and 1, which is still
    // four requests.
    for (int n = 0; n < kThreads; ++n) threads.emplace_back([&, n] { served[n] = FrameAt(h, shared, n); });
    for (std::thread& thread : threads) thread.join();
    for (int n = 0; n < kThreads; ++n)
      EXPECT_EQ(test::FirstDifference(expected[f][n], served[n]), "") << functions[f] << " shared, frame " << n;

    std::vector<HostClip*> own;
    for (int t = 0; t < kThreads; ++t) own.push_back(Apply(h, functions[f], source));
    // The threads have all been joined by now; clearing the vector with one still joinable would
    // end the process.
    threads.clear();
    for (int n = 0; n < kThreads; ++n) threads.emplace_back([&, n] { served[n] = FrameAt(h, own[n], n); });
    for (std::thread& thread : threads) thread.join();
    for (int n = 0; n < kThreads; ++n)
      EXPECT_EQ(test::FirstDifference(expected[f][n], served[n]), "") << functions[f] << " own, frame " << n;
  }
  // The wait must be off for the next part: its threads work through their lists at their own
  // pace, and the last one running would wait for partners that have finished.
  h.RendezvousInSourceFrames(0);

  for (int f = 0; f < 3; ++f) {
    HostClip* shared = Apply(h, functions[f], source);
    const int frames = h.InfoOf(shared).num_frames;
    std::vector<std::thread> threads;
    // One message per thread, written by that thread alone and checked on the main thread after
    // the joins.
    std::vector<std::string> faults(kThreads);
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Every frame appears four times in each thread's list, so frames are requested again
        // after others have been served. The seed is the thread's number plus one, which gives
        // each thread a different order that repeats from run to run.
        std::vector<int> order;
        for (int round = 0; round < 4; ++round)
          for (int n = 0; n < frames; ++n) order.push_back(n);
        std::shuffle(order.begin(), order.end(), std::mt19937(uint32_t(t + 1)));
        for (int n : order) {
          std::vector<PlaneBytes> planes;
          std::string error;
          if (!h.GetFrame(shared, n, &planes, nullptr, error)) faults[t] = error;
          else if (const std::string d = test::FirstDifference(expected[f][n], FrameOf(planes)); !d.empty())
            faults[t] = "frame " + std::to_string(n) + ": " + d;
          // A thread stops at its first fault, so the message reported is the first one and is not
          // overwritten by later frames.
          if (!faults[t].empty()) return;
        }
      });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << functions[f] << " thread " << t;
  }
}

// Every pixel type of the host the functions take beyond 8-bit 4:2:0.
struct TakenFormat {
  const char* name;
  int pixel_type;
  test::SampleLayout layout;
  // The power of two by which chroma is narrower: 0 for 4:4:4, 1 for 4:2:0 and 4:2:2, 2 for 4:1:1.
  // The vertical counterpart is in `layout`.
  int sub_sampling_w;
};

std::vector<TakenFormat> EveryFormatTaken() {
  struct Family {
    const char* name;
    int base, ssw, ssh;
  };
  const Family families[] = {{"YUV420", kYV12, 1, 1}, {"YUV422", kYV16, 1, 0}, {"YUV444", kYV24, 0, 0},
                             {"Y", kY8, 0, 0}};
  // The code is OR-ed into the family's base, so 10-bit 4:2:0 is 0xA0000008 | 0x50000 =
  // 0xA0050008, and 0 leaves the 8-bit base. Four families at six depths give 24 formats.
  const std::pair<int, int> depths[] = {{8, 0}, {10, kBits10}, {12, kBits12}, {14, kBits14}, {16, kBits16},
                                        {32, kBitsFloat}};
  std::vector<TakenFormat> formats;
  for (const Family& family : families)
    for (auto [bits, code] : depths)
      formats.push_back({family.name, family.base | code,
                         test::SampleLayout{bits == 32, bits, bits == 8 ? 1 : bits == 32 ? 4 : 2, family.ssh},
                         family.ssw});
  // These two exist in 8 bits only, so they are added outside the depth loop and bring the list to
  // 26.
  formats.push_back({"YV411", kYV411, test::SampleLayout{false, 8, 1, 0}, 2});
  formats.push_back({"I420", kI420, test::SampleLayout{false, 8, 1, 1}, 1});
  return formats;
}

// Takes however many planes there are, one for the Y formats. `width` stays in bytes, not samples,
// so a 10-bit row of 4 samples has a width of 8.
std::vector<test::Plane> PlanesOfBytes(const std::vector<PlaneBytes>& planes) {
  std::vector<test::Plane> out;
  for (const PlaneBytes& p : planes) out.push_back(test::Plane{p.width, p.height, p.bytes});
  return out;
}

// Sizes with and without a tail past the widest block in every plane, and
// the smallest each format takes.
std::vector<std::pair<int, int>> SizesFor(const TakenFormat& format) {
  // The extra 1 in each shift is the output's own halving, on top of the chroma subsampling. This
  // gives 4x4 for 4:2:0, 4x2 for 4:2:2, 2x2 for Y and 8x2 for 4:1:1, the multiples the refusal
  // messages name.
  const int mw = 1 << (format.sub_sampling_w + 1), mh = 1 << (format.layout.sub_sampling_h + 1);
  // Rounds up to the format's multiple: for 4:1:1, 742 becomes 744 and 36 becomes 40, while Y
  // keeps both as they are.
  auto round_up = [](int v, int m) { return (v + m - 1) / m * m; };
  return {{mw, mh}, {round_up(36, mw), round_up(12, mh)}, {round_up(100, mw), round_up(8, mh)},
          {round_up(742, mw), round_up(6, mh)}};
}

TEST_F(FaceTest, EveryFunctionOnEveryFormatMatchesTheReference) {
  for (const test::Variant& variant : test::AvailableVariants()) {
    Host& h = NewHost(int(variant.cpu_mask));
    for (const TakenFormat& format : EveryFormatTaken())
      for (auto [width, height] : SizesFor(format)) {
        SCOPED_TRACE(std::string(format.name) + " " + std::to_string(format.layout.bits_per_sample) + " " +
                     std::to_string(width) + "x" + std::to_string(height) + " " + variant.name);
        const test::SampleLayout layout = format.layout;
        HostClip* source = Keep(h, h.NewSource(Clip(width, height, 2, format.pixel_type),
                                               [layout](int n, std::vector<PlaneBytes>& planes, Properties&) {
                                                 // The planes are copied into the reference's type,
                                                 // painted there and only their bytes copied back, so
                                                 // the sizes the host gave stay untouched.
                                                 std::vector<test::Plane> painted = PlanesOfBytes(planes);
                                                 // Samples are painted by layout because plain random
                                                 // bytes could exceed a 10-bit sample's range or form
                                                 // a float NaN. The seeds are 5 for frame 0 and 982
                                                 // for frame 1, so the two frames differ.
                                                 test::PaintRandomSamples(layout, uint32_t(n * 977 + 5), painted);
                                                 for (size_t p = 0; p < planes.size(); ++p)
                                                   planes[p].bytes = painted[p].bytes;
                                               }));
        HostClip* reduced = Apply(h, "VarkelReduceBy2", source);
        HostClip* selected = Apply(h, "VarkelSelectTopFields", source);
        HostClip* top_first = Apply(h, "VarkelReduceBy2At60", source, {IntArg(1)});
        HostClip* bottom_first = Apply(h, "VarkelReduceBy2At60", source, {IntArg(0)});
        ASSERT_TRUE(reduced && selected && top_first && bottom_first);
        // Unlike FrameAt, this returns every plane the frame has, so the same comparison serves
        // one-plane and three-plane formats.
        auto planes_at = [&](HostClip* clip, int n) {
          std::vector<PlaneBytes> planes;
          std::string error;
          EXPECT_TRUE(h.GetFrame(clip, n, &planes, nullptr, error)) << error;
          return PlanesOfBytes(planes);
        };
        using test::Rule;
        // Two source frames give four field-rate ones. The two field-order clips must show the
        // same pair of fields in opposite order, which catches a filter that ignores its argument.
        for (int n = 0; n < 2; ++n) {
          const std::vector<test::Plane> in = planes_at(source, n);
          EXPECT_EQ(planes_at(reduced, n), test::ExpectedPlanes(Rule::kReduceBy2, layout, in)) << "ReduceBy2 " << n;
          EXPECT_EQ(planes_at(selected, n), test::ExpectedPlanes(Rule::kSelectTopFields, layout, in))
              << "SelectTopFields " << n;
          EXPECT_EQ(planes_at(top_first, 2 * n), test::ExpectedPlanes(Rule::kTopField, layout, in));
          EXPECT_EQ(planes_at(top_first, 2 * n + 1), test::ExpectedPlanes(Rule::kBottomField, layout, in));
          EXPECT_EQ(planes_at(bottom_first, 2 * n), test::ExpectedPlanes(Rule::kBottomField, layout, in));
          EXPECT_EQ(planes_at(bottom_first, 2 * n + 1), test::ExpectedPlanes(Rule::kTopField, layout, in));
        }
        const ClipInfo out = h.InfoOf(reduced);
        EXPECT_EQ(out.pixel_type, format.pixel_type);
        // Each variant runs 26 formats at four sizes, so the test stops at the first failing
        // combination, which the trace above names, and does not repeat one fault a hundred times.
        if (HasFailure()) return;
      }
  }
}

}  // namespace
}  // namespace varkel::avstest
