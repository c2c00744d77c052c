// The VapourSynth plugin in the test core: its registration, each
// function's bytes against the plain references, its refusals, the field
// order of frames, the properties it writes, frames served in parallel and
// every reference given back.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_host.h"
#include "tests/vapoursynth/vs_host.h"

namespace varkel::vstest {
namespace {

using test::Frame;
using test::Plane;

constexpr int kFmParallel = 0;
constexpr const char* kAdvice = "core.std.SetFieldBased(clip, 2).resize.Bicubic(format=vs.YUV420P8)";

ClipInfo Clip(int width, int height, int frames = 4, Format format = Yuv420P8()) {
  return ClipInfo{format, 30000, 1001, width, height, frames};
}

Plane PlaneOf(const PlaneBytes& bytes) { return Plane{bytes.width, bytes.height, bytes.bytes}; }
Frame FrameOf(const std::vector<PlaneBytes>& planes) {
  return Frame{PlaneOf(planes[0]), PlaneOf(planes[1]), PlaneOf(planes[2])};
}

Property Int(int64_t value) { return Property{{value}, {}, {}}; }
Property Data(std::string value) { return Property{{}, {}, {std::move(value)}}; }

// The kernel caps of --max-cpu that choose a different variant somewhere.
std::vector<std::string> CpuCaps() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  return {"auto", "isse", "sse2", "avx2"};
#else
  return {"auto", "neon"};
#endif
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = LiveCounts();
    std::string error;
    host_ = Host::Load(VARKEL_VS_PLUGIN_PATH, error);
    ASSERT_TRUE(host_) << error;
  }

  void TearDown() override {
    for (HostNode* node : nodes_) host_->FreeNode(node);
    EXPECT_EQ(LiveCounts(), before_) << "frames, nodes, maps or instances left alive";
  }

  // A source whose frame n holds random bytes and the properties `props(n)`;
  // kept until the test ends.
  HostNode* Source(const ClipInfo& info, std::function<Properties(int)> props = {}) {
    HostNode* node = host_->NewSource(info, [props](int n, std::vector<PlaneBytes>&, Properties& out) {
      if (props) out = props(n);
    });
    nodes_.push_back(node);
    return node;
  }

  HostNode* Apply(const std::string& function, HostNode* clip, const std::vector<Host::Argument>& args,
                  std::string& error) {
    HostNode* node = host_->Invoke(function, clip, args, error);
    if (node) nodes_.push_back(node);
    return node;
  }

  HostNode* Apply(const std::string& function, HostNode* clip, const std::vector<Host::Argument>& args = {}) {
    std::string error;
    HostNode* node = Apply(function, clip, args, error);
    EXPECT_TRUE(node) << function << ": " << error;
    return node;
  }

  std::string Refusal(const std::string& function, HostNode* clip, const std::vector<Host::Argument>& args = {}) {
    std::string error;
    EXPECT_FALSE(Apply(function, clip, args, error)) << function << " took the clip";
    return error;
  }

  Frame FrameAt(HostNode* node, int n) {
    std::string error;
    HostFrame* frame = host_->GetFrame(node, n, error);
    EXPECT_TRUE(frame) << error;
    if (!frame) return {};
    Frame result = FrameOf(host_->Planes(frame));
    host_->FreeFrame(frame);
    return result;
  }

  Properties PropertiesAt(HostNode* node, int n) {
    std::string error;
    HostFrame* frame = host_->GetFrame(node, n, error);
    EXPECT_TRUE(frame) << error;
    if (!frame) return {};
    Properties props = host_->PropertiesOf(frame);
    host_->FreeFrame(frame);
    return props;
  }

  // The message of a frame that must fail.
  std::string FrameError(HostNode* node, int n) {
    std::string error;
    HostFrame* frame = host_->GetFrame(node, n, error);
    EXPECT_FALSE(frame) << "frame " << n << " was served";
    if (frame) host_->FreeFrame(frame);
    return error;
  }

  Counts before_{};
  std::unique_ptr<Host> host_;
  std::vector<HostNode*> nodes_;
};

TEST_F(PluginTest, RegistersItsThreeFunctionsUnderItsOwnNamespace) {
  const PluginRecord& plugin = host_->plugin();
  EXPECT_EQ(plugin.identifier, "org.varkel.fieldreduce");
  EXPECT_EQ(plugin.plugin_namespace, "varkel");
  EXPECT_EQ(plugin.api_version, 0x40000);
  EXPECT_EQ(plugin.flags, 0);
  EXPECT_EQ(plugin.config_calls, 1);
  ASSERT_EQ(plugin.functions.size(), 3u);
  const Registration expected[] = {
      {"ReduceBy2", "clip:vnode;cpu:data:opt;", "clip:vnode;"},
      {"SelectTopFields", "clip:vnode;cpu:data:opt;", "clip:vnode;"},
      {"ReduceBy2At60", "clip:vnode;tff:int:opt;cpu:data:opt;", "clip:vnode;"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plugin.functions[i].name, expected[i].name);
    EXPECT_EQ(plugin.functions[i].args, expected[i].args);
    EXPECT_EQ(plugin.functions[i].return_type, expected[i].return_type);
  }
}

// Widths and heights with and without a tail past the widest SIMD block,
// and the smallest frame each function takes.
const std::pair<int, int> kSizes[] = {{4, 4}, {12, 8}, {36, 20}, {100, 36}, {720, 480}, {1928, 1084}};

TEST_F(PluginTest, ReduceBy2AndSelectTopFieldsMatchTheReferences) {
  for (const std::string& cpu : CpuCaps())
    for (auto [width, height] : kSizes) {
      SCOPED_TRACE(cpu + " " + std::to_string(width) + "x" + std::to_string(height));
      HostNode* source = Source(Clip(width, height, 2));
      HostNode* reduced = Apply("ReduceBy2", source, {{"cpu", Data(cpu)}});
      HostNode* selected = Apply("SelectTopFields", source, {{"cpu", Data(cpu)}});
      ASSERT_TRUE(reduced && selected);
      EXPECT_EQ(host_->FilterModeOf(reduced), kFmParallel);
      for (int n = 0; n < 2; ++n) {
        const Frame in = FrameAt(source, n);
        EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2(in), FrameAt(reduced, n)), "") << "frame " << n;
        EXPECT_EQ(test::FirstDifference(test::ExpectedSelectTopFields(in), FrameAt(selected, n)), "") << "frame " << n;
      }
    }
}

TEST_F(PluginTest, ReduceBy2At60MatchesTheReferenceInEitherFieldOrder) {
  for (const std::string& cpu : CpuCaps())
    for (auto [width, height] : kSizes)
      for (int tff : {1, 0}) {
        SCOPED_TRACE(cpu + " " + std::to_string(width) + "x" + std::to_string(height) + " tff=" + std::to_string(tff));
        HostNode* source = Source(Clip(width, height, 2));
        HostNode* fields = Apply("ReduceBy2At60", source, {{"tff", Int(tff)}, {"cpu", Data(cpu)}});
        ASSERT_TRUE(fields);
        ASSERT_EQ(host_->InfoOf(fields).num_frames, 4);
        for (int n = 0; n < 4; ++n) {
          const bool bottom_first_in_pair = tff == 0;
          const bool bottom = (n % 2 == 0) == bottom_first_in_pair;
          EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(FrameAt(source, n / 2), bottom), FrameAt(fields, n)),
                    "")
              << "frame " << n;
        }
      }
}

TEST_F(PluginTest, RefusesWhatTheFunctionsDoNotTakeWithTheirMessages) {
  const Format yuv422 = FormatOf(kYuv, 8, 1, 0), yuv420p10 = FormatOf(kYuv, 10, 1, 1);
  const Format gray = FormatOf(kGray, 8, 0, 0), rgb = FormatOf(kRgb, 8, 0, 0), variable{};
  struct Case {
    ClipInfo clip;
    const char* cpu;
    const char* reduce_by2;
    const char* select_top_fields;
    const char* at60;
    bool format_advice;
  };
  const Case cases[] = {
      {Clip(718, 480), nullptr, "Sorry, VarkelReduceBy2 needs size multiples of 4x4",
       "Sorry, VarkelSelectTopFields needs size multiples of 4x4", "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4",
       false},
      {Clip(720, 478), nullptr, "Sorry, VarkelReduceBy2 needs size multiples of 4x4",
       "Sorry, VarkelSelectTopFields needs size multiples of 4x4", "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4",
       false},
      {Clip(0, 0), nullptr, "Sorry, VarkelReduceBy2 needs size multiples of 4x4",
       "Sorry, VarkelSelectTopFields needs size multiples of 4x4", "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4",
       false},
      {Clip(718, 480, 4, yuv422), nullptr, "Sorry, VarkelReduceBy2 needs size multiples of 4x4",
       "Sorry, VarkelSelectTopFields needs size multiples of 4x4", "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4",
       false},
  };
  const Format wrong_formats[] = {yuv422, yuv420p10, gray, rgb, variable};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const Format& format : wrong_formats)
    all.push_back({Clip(720, 480, 4, format), nullptr, "VarkelReduceBy2: Supports YV12 color format only",
                   "VarkelSelectTopFields: Supports YV12 color format only",
                   "VarkelReduceBy2At60: Supports YV12 color formats only", true});
  all.push_back({Clip(720, 480), "none", "VarkelReduceBy2 requires SSEMMX support",
                 "VarkelSelectTopFields requires SSEMMX support",
                 "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported", false});
  all.push_back({Clip(720, 480), "sse9", "ReduceBy2: cpu must be one of auto, none, isse, sse2, avx2, neon",
                 "SelectTopFields: cpu must be one of auto, none, isse, sse2, avx2, neon",
                 "ReduceBy2At60: cpu must be one of auto, none, isse, sse2, avx2, neon", false});

  for (const Case& c : all) {
    SCOPED_TRACE(std::to_string(c.clip.width) + "x" + std::to_string(c.clip.height) + " family " +
                 std::to_string(c.clip.format.color_family) + " bits " + std::to_string(c.clip.format.bits_per_sample) +
                 " cpu " + (c.cpu ? c.cpu : "-"));
    HostNode* source = Source(c.clip);
    std::vector<Host::Argument> args;
    if (c.cpu) args.push_back({"cpu", Data(c.cpu)});
    const std::pair<const char*, const char*> functions[] = {
        {"ReduceBy2", c.reduce_by2}, {"SelectTopFields", c.select_top_fields}, {"ReduceBy2At60", c.at60}};
    for (auto [function, message] : functions) {
      const std::string error = Refusal(function, source, args);
      // The function's own message comes first and alone on its line.
      EXPECT_EQ(error.substr(0, error.find('\n')), message) << function;
      EXPECT_EQ(error.find(kAdvice) != std::string::npos, c.format_advice) << function << ": " << error;
    }
  }
}

TEST_F(PluginTest, RefusesAClipTooLongToDouble) {
  HostNode* source = Source(Clip(720, 480, INT_MAX / 2 + 1));
  EXPECT_EQ(Refusal("ReduceBy2At60", source), "ReduceBy2At60: a clip of 1073741824 frames is too long to double");
  EXPECT_TRUE(Apply("ReduceBy2", source));
}

// Without tff each source frame's _FieldBased decides, and a frame without
// one fails alone; with tff the frames' own order is overridden.
TEST_F(PluginTest, FieldOrderComesFromEachFrameWithoutTff) {
  const int64_t kNone = -1;
  const int64_t orders[] = {2, 1, kNone, 0, 2};
  HostNode* source = Source(Clip(36, 20, 5), [&](int n) {
    Properties props;
    if (orders[n] != kNone) props.emplace_back("_FieldBased", Int(orders[n]));
    return props;
  });
  HostNode* by_frame = Apply("ReduceBy2At60", source);
  HostNode* top_first = Apply("ReduceBy2At60", source, {{"tff", Int(1)}});
  ASSERT_TRUE(by_frame && top_first);
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const int m = n / 2;
    const Frame in = FrameAt(source, m);
    EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(in, n % 2 == 1), FrameAt(top_first, n)), "");
    if (orders[m] == 1 || orders[m] == 2) {
      const bool bottom = (n % 2 == 0) == (orders[m] == 1);
      EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(in, bottom), FrameAt(by_frame, n)), "");
    } else {
      EXPECT_EQ(FrameError(by_frame, n),
                "ReduceBy2At60: source frame " + std::to_string(m) +
                    " has no field order (_FieldBased is neither 1 nor 2); give tff=1 for top field first or tff=0 for "
                    "bottom field first");
    }
  }
}

// As the module's int argument: 1 and 0 choose the first field, any other
// value shows the top field in every frame.
TEST_F(PluginTest, ReduceBy2At60WithAnotherTffShowsTheTopFieldOnly) {
  HostNode* source = Source(Clip(36, 20, 2), [](int) { return Properties{{"_FieldBased", Int(1)}}; });
  for (int64_t tff : {int64_t(-1), int64_t(2), int64_t(1) << 40}) {
    HostNode* fields = Apply("ReduceBy2At60", source, {{"tff", Int(tff)}});
    ASSERT_TRUE(fields);
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(FrameAt(source, n / 2), false), FrameAt(fields, n)), "")
          << "tff=" << tff << " frame " << n;
  }
}

// A failed frame upstream reaches a filter as arError; the message goes on
// unchanged and nothing of the request is kept.
TEST_F(PluginTest, PassesAnUpstreamFrameErrorOn) {
  HostNode* source = Source(Clip(72, 40, 2), [](int n) {
    return n == 0 ? Properties{{"_FieldBased", Int(2)}} : Properties{};
  });
  HostNode* fields = Apply("ReduceBy2At60", source);
  ASSERT_TRUE(fields);
  const std::string upstream_error = FrameError(fields, 3);
  ASSERT_NE(upstream_error, "");
  const std::pair<const char*, std::vector<Host::Argument>> downstream[] = {
      {"ReduceBy2", {}}, {"SelectTopFields", {}}, {"ReduceBy2At60", {{"tff", Int(1)}}}};
  for (const auto& [function, args] : downstream) {
    SCOPED_TRACE(function);
    HostNode* clip = Apply(function, fields, args);
    ASSERT_TRUE(clip);
    // The last frame reads frame 3 of `fields`, the first frame 0.
    EXPECT_EQ(FrameError(clip, host_->InfoOf(clip).num_frames - 1), upstream_error);
    FrameAt(clip, 0);
  }
}

// The module in our runtime and the plugin in the test core, given the same
// frames.
TEST_F(PluginTest, WritesTheModulesBytes) {
  const int width = 724, height = 484, frames = 2;
  const VideoInfo vi = test::ClipInfo(width, height, CS_YV12, frames);
  test::PluginHost module;
  const ClipRef module_source = test::NewRandomClip(vi, 5);
  HostNode* source = host_->NewSource(Clip(width, height, frames), [vi](int n, std::vector<PlaneBytes>& planes, Properties&) {
    const Frame frame = test::RandomFrame(vi, 5, n);
    planes = {PlaneBytes{frame.y.width, frame.y.height, frame.y.bytes},
              PlaneBytes{frame.u.width, frame.u.height, frame.u.bytes},
              PlaneBytes{frame.v.width, frame.v.height, frame.v.bytes}};
  });
  nodes_.push_back(source);
  for (int tff : {1, 0}) {
    struct Case {
      const char* function;
      std::vector<Host::Argument> args;
      ClipRef module_clip;
    };
    const Case cases[] = {
        {"ReduceBy2", {}, module.Apply("VarkelReduceBy2", module_source)},
        {"SelectTopFields", {}, module.Apply("VarkelSelectTopFields", module_source)},
        {"ReduceBy2At60", {{"tff", Int(tff)}}, module.Apply("VarkelReduceBy2At60", module_source, tff)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.function) + " tff=" + std::to_string(tff));
      HostNode* clip = Apply(c.function, source, c.args);
      ASSERT_TRUE(clip);
      ASSERT_EQ(host_->InfoOf(clip).num_frames, c.module_clip->info().num_frames);
      for (int n = 0; n < host_->InfoOf(clip).num_frames; ++n)
        EXPECT_EQ(test::FirstDifference(test::ReadFrame(c.module_clip->Frame(n, module.env)), FrameAt(clip, n)), "")
            << "frame " << n;
    }
  }
}

Properties Sorted(Properties props) {
  std::sort(props.begin(), props.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return props;
}

TEST_F(PluginTest, WritesProgressiveFramesAndCarriesTheRestOver) {
  const Properties common = {{"_Matrix", Int(6)}, {"_Combed", Int(1)}, {"_PictType", Data("B")},
                             {"_AbsoluteTime", Property{{}, {1.5}, {}}}, {"Custom", Property{{3, 4}, {}, {}}}};
  HostNode* source = Source(Clip(40, 24, 2), [&](int) {
    Properties props = common;
    props.emplace_back("_FieldBased", Int(2));
    props.emplace_back("_Field", Int(1));
    props.emplace_back("_DurationNum", Int(1001));
    props.emplace_back("_DurationDen", Int(30000));
    props.emplace_back("_SARNum", Int(10));
    props.emplace_back("_SARDen", Int(11));
    return props;
  });
  // No output carries _Field: At60's frames stand at one height, and a
  // resizer would shift a frame marked as one field again.
  struct Case {
    const char* function;
    int64_t duration_den, sar_num, sar_den;
  };
  const Case cases[] = {
      {"ReduceBy2", 30000, 10, 11},
      {"SelectTopFields", 30000, 5, 11},  // half the height at the same width: the display aspect stays
      {"ReduceBy2At60", 60000, 10, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    HostNode* out = Apply(c.function, source);
    ASSERT_TRUE(out);
    Properties expected = common;
    expected.emplace_back("_FieldBased", Int(0));
    expected.emplace_back("_DurationNum", Int(1001));
    expected.emplace_back("_DurationDen", Int(c.duration_den));
    expected.emplace_back("_SARNum", Int(c.sar_num));
    expected.emplace_back("_SARDen", Int(c.sar_den));
    EXPECT_EQ(PropertiesAt(out, 0), Sorted(expected));
  }
}

TEST_F(PluginTest, ReduceBy2At60HalvesEachFramesDuration) {
  struct Case {
    int64_t duration_num, duration_den, half_num, half_den;
  };
  const Case cases[] = {{1001, 30000, 1001, 60000}, {1, 25, 1, 50}, {2, 50, 1, 50}, {1001, 60001, 1001, 120002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.duration_num) + "/" + std::to_string(c.duration_den));
    HostNode* source = Source(Clip(8, 8, 1), [&](int) {
      return Properties{{"_DurationNum", Int(c.duration_num)}, {"_DurationDen", Int(c.duration_den)}};
    });
    for (int tff : {0, 1}) {
      HostNode* fields = Apply("ReduceBy2At60", source, {{"tff", Int(tff)}});
      ASSERT_TRUE(fields);
      for (int n = 0; n < 2; ++n) {
        const Properties expected = {{"_DurationDen", Int(c.half_den)}, {"_DurationNum", Int(c.half_num)},
                                     {"_FieldBased", Int(0)}};
        EXPECT_EQ(PropertiesAt(fields, n), expected) << "tff=" << tff << " frame " << n;
      }
    }
  }
  // Without durations none are made up.
  HostNode* bare = Source(Clip(8, 8, 1));
  HostNode* fields = Apply("ReduceBy2At60", bare, {{"tff", Int(1)}});
  ASSERT_TRUE(fields);
  EXPECT_EQ(PropertiesAt(fields, 1), (Properties{{"_FieldBased", Int(0)}}));
}

TEST_F(PluginTest, DescribesTheOutputClips) {
  struct Case {
    const char* function;
    int64_t fps_num, fps_den;
    int width, height, frames;
    int64_t out_num, out_den;
    int out_width, out_height, out_frames;
  };
  const Case cases[] = {
      {"ReduceBy2", 30000, 1001, 720, 480, 7, 30000, 1001, 360, 240, 7},
      {"SelectTopFields", 25, 1, 720, 576, 7, 25, 1, 720, 288, 7},
      {"ReduceBy2At60", 30000, 1001, 720, 480, 7, 60000, 1001, 360, 240, 14},
      {"ReduceBy2At60", 25, 2, 720, 576, 3, 25, 1, 360, 288, 6},
      {"ReduceBy2At60", 0, 1, 1920, 1080, 1, 0, 1, 960, 540, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ClipInfo info = Clip(c.width, c.height, c.frames);
    info.fps_num = c.fps_num, info.fps_den = c.fps_den;
    HostNode* out = Apply(c.function, Source(info), {});
    ASSERT_TRUE(out);
    const ClipInfo vi = host_->InfoOf(out);
    EXPECT_EQ(vi.fps_num, c.out_num);
    EXPECT_EQ(vi.fps_den, c.out_den);
    EXPECT_EQ(vi.width, c.out_width);
    EXPECT_EQ(vi.height, c.out_height);
    EXPECT_EQ(vi.num_frames, c.out_frames);
  }
}

// Every getFrameFilter waits for the other threads' to arrive, so the test
// ends only if the filter serves that many frames at once.
TEST_F(PluginTest, ServesFramesOfOneFilterFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  HostNode* source = Source(Clip(100, 36, kThreads));
  HostNode* filters[] = {Apply("ReduceBy2", source), Apply("SelectTopFields", source),
                         Apply("ReduceBy2At60", source, {{"tff", Int(1)}})};
  std::vector<std::vector<Frame>> expected(3);
  for (int n = 0; n < kThreads; ++n) {
    const Frame in = FrameAt(source, n);
    expected[0].push_back(test::ExpectedReduceBy2(in));
    expected[1].push_back(test::ExpectedSelectTopFields(in));
    expected[2].push_back(test::ExpectedReduceBy2At60(FrameAt(source, n / 2), n % 2 == 1));
  }
  host_->RendezvousInGetFrameFilter(kThreads);
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(filters[f]);
    std::vector<Frame> served(kThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) threads.emplace_back([&, n] { served[n] = FrameAt(filters[f], n); });
    for (std::thread& thread : threads) thread.join();
    for (int n = 0; n < kThreads; ++n)
      EXPECT_EQ(test::FirstDifference(expected[f][n], served[n]), "") << "filter " << f << " frame " << n;
  }
  host_->RendezvousInGetFrameFilter(0);
}

}  // namespace
}  // namespace varkel::vstest
