// The VapourSynth plugin in the test core: its registration, each
// function's bytes against the plain references, its refusals, the field
// order of frames, the properties it writes, frames served in parallel and
// every reference given back.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_host.h"
#include "tests/vapoursynth/plugin_fixture.h"
#include "tests/vapoursynth/vs_host.h"

namespace varkel::vstest {
namespace {

// The filter mode fmParallel of the VapourSynth API, compared below with the mode the filter
// passed to createVideoFilter. The host only stores that mode and hands it back; it doesn't
// schedule by it.
constexpr int kFmParallel = 0;

// Reads the record the host filled while SetUp loaded the plugin: configPlugin and
// registerFunction write it from inside the entry point, so no function has to be applied here.
TEST_F(PluginTest, RegistersItsThreeFunctionsUnderItsOwnNamespace) {
  const PluginRecord& plugin = host_->plugin();
  EXPECT_EQ(plugin.identifier, "org.varkel.fieldreduce");
  EXPECT_EQ(plugin.plugin_namespace, "varkel");
  // API version 4.0, with the major number in the high 16 bits. The host itself answers 0x40002, a
  // later minor of the same major.
  EXPECT_EQ(plugin.api_version, 0x40000);
  EXPECT_EQ(plugin.flags, 0);
  EXPECT_EQ(plugin.config_calls, 1);
  // The project's version, patch included: major in the high 16 bits, as
  // VS_MAKE_VERSION has it, minor and patch a byte each below.
  int major = 0, minor = 0, patch = 0;
  // All three numbers must be read before they are packed: a version "1.2.3" gives 1 << 16 | 2 <<
  // 8 | 3, which is 0x10203.
  ASSERT_EQ(std::sscanf(VARKEL_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  EXPECT_EQ(plugin.version, (major << 16) | (minor << 8) | patch) << VARKEL_PROJECT_VERSION;
  // Asserted rather than expected, because the loop below indexes three entries.
  ASSERT_EQ(plugin.functions.size(), 3u);
  // In the functions' own order, as the module registers them.
  const Registration expected[] = {
      {"ReduceBy2", "clip:vnode;cpu:data:opt;", "clip:vnode;"},
      {"ReduceBy2At60", "clip:vnode;tff:int:opt;cpu:data:opt;", "clip:vnode;"},
      {"SelectTopFields", "clip:vnode;cpu:data:opt;", "clip:vnode;"},
  };
  // Names, arguments and return types are compared as the literal strings the plugin registered,
  // so a changed order of arguments or a missing semicolon fails here.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plugin.functions[i].name, expected[i].name);
    EXPECT_EQ(plugin.functions[i].args, expected[i].args);
    EXPECT_EQ(plugin.functions[i].return_type, expected[i].return_type);
  }
}

// Widths and heights with and without a tail past the widest SIMD block,
// and the smallest frame each function takes.
const std::pair<int, int> kSizes[] = {{4, 4}, {12, 8}, {36, 20}, {100, 36}, {720, 480}, {1928, 1084}};

// Runs both functions at each CPU cap and size on one shared source and compares whole frames with
// the plain references. The source seeds its bytes from the frame number, so the caps are tested
// on the same input.
TEST_F(PluginTest, ReduceBy2AndSelectTopFieldsMatchTheReferences) {
  for (const std::string& cpu : CpuCaps())
    for (auto [width, height] : kSizes) {
      SCOPED_TRACE(cpu + " " + std::to_string(width) + "x" + std::to_string(height));
      // Two frames with different random bytes, so a filter that served frame 0 for both outputs
      // would be noticed.
      HostNode* source = Source(Clip(width, height, 2));
      HostNode* reduced = Apply("ReduceBy2", source, {{"cpu", Data(cpu)}});
      HostNode* selected = Apply("SelectTopFields", source, {{"cpu", Data(cpu)}});
      // A refused clip gives null, and the lines below read through these pointers, so the test
      // has to stop here on a failure.
      ASSERT_TRUE(reduced && selected);
      EXPECT_EQ(host_->FilterModeOf(reduced), kFmParallel);
      for (int n = 0; n < 2; ++n) {
        // The input is read back through the host, which drops the stride padding; the references
        // and the comparison work on visible bytes alone.
        const Frame in = FrameAt(source, n);
        EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2(in), FrameAt(reduced, n)), "") << "frame " << n;
        EXPECT_EQ(test::FirstDifference(test::ExpectedSelectTopFields(in), FrameAt(selected, n)), "") << "frame " << n;
      }
    }
}

// Checks both output frames of each source frame for both values of tff. The source carries no
// _FieldBased, so the argument alone decides the order.
TEST_F(PluginTest, ReduceBy2At60MatchesTheReferenceInEitherFieldOrder) {
  for (const std::string& cpu : CpuCaps())
    for (auto [width, height] : kSizes)
      for (int tff : {1, 0}) {
        SCOPED_TRACE(cpu + " " + std::to_string(width) + "x" + std::to_string(height) + " tff=" + std::to_string(tff));
        HostNode* source = Source(Clip(width, height, 2));
        HostNode* fields = Apply("ReduceBy2At60", source, {{"tff", Int(tff)}, {"cpu", Data(cpu)}});
        ASSERT_TRUE(fields);
        // Two source frames must become four, one for each field; the loop below relies on that
        // count.
        ASSERT_EQ(host_->InfoOf(fields).num_frames, 4);
        for (int n = 0; n < 4; ++n) {
          // With tff=0 frame 0 is the bottom field (true == true) and frame 1 the top one (false
          // == true). With tff=1 both comparisons turn round: frame 0 is top, frame 1 bottom.
          const bool bottom_first_in_pair = tff == 0;
          const bool bottom = (n % 2 == 0) == bottom_first_in_pair;
          // Outputs 0 and 1 come from source frame 0, outputs 2 and 3 from source frame 1, hence n
          // / 2.
          EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(FrameAt(source, n / 2), bottom), FrameAt(fields, n)),
                    "")
              << "frame " << n;
        }
      }
}

// Every refusal with its exact message: the arguments first, then the
// clip's constancy, format and size in the core's words, then a processor
// left without kernels. nullptr: the function takes the clip.
TEST_F(PluginTest, RefusesWhatTheFunctionsDoNotTakeWithTheirMessages) {
  // All fields zero, which is how a clip of variable format describes itself.
  const Format variable{};
  // One clip with its arguments and the first line expected from each of the three functions.
  struct Case {
    ClipInfo clip;
    std::vector<Host::Argument> args;
    const char* reduce_by2;
    const char* select_top_fields;
    const char* at60;
  };
  // The part of the message that only a format refusal has. It builds the expected texts here and
  // later tells a format refusal from any other.
  const std::string taken =
      " is not supported; the functions take YUV 4:2:0, 4:2:2, 4:4:0, 4:4:4 and 4:1:1 and Gray, of 8 to 16-bit "
      "integer or 32-bit float samples";
  auto format = [&](const char* function, const char* name) { return function + std::string(": ") + name + taken; };
  // These strings are named because the table below keeps only their c_str() pointers; they must
  // live as long as the table does.
  const std::string rgb24 = format("ReduceBy2", "RGB24"), rgbs = format("SelectTopFields", "RGBS"),
                    yuv410 = format("ReduceBy2At60", "YUV410P8"), half = format("ReduceBy2", "YUV420PH"),
                    gray_half = format("SelectTopFields", "GrayH");
  // The multiples follow from the subsampling shifts: ReduceBy2 and ReduceBy2At60 need 2 << ssw by
  // 2 << ssh, SelectTopFields needs 1 << ssw by 2 << ssh. For 4:2:0 that is 4x4 and 2x4, so a
  // width of 722 (722 % 4 = 2) is refused by the first two and taken by the third. For 4:1:1 it is
  // 8x2 and 4x2, so 716 (716 % 8 = 4) splits them the same way.
  const Case cases[] = {
      {Clip(722, 480), {}, "ReduceBy2: YUV420P8 needs a width and height that are multiples of 4x4, passed 722x480",
       nullptr, "ReduceBy2At60: YUV420P8 needs a width and height that are multiples of 4x4, passed 722x480"},
      {Clip(721, 480), {}, "ReduceBy2: YUV420P8 needs a width and height that are multiples of 4x4, passed 721x480",
       "SelectTopFields: YUV420P8 needs a width and height that are multiples of 2x4, passed 721x480",
       "ReduceBy2At60: YUV420P8 needs a width and height that are multiples of 4x4, passed 721x480"},
      {Clip(720, 478), {}, "ReduceBy2: YUV420P8 needs a width and height that are multiples of 4x4, passed 720x478",
       "SelectTopFields: YUV420P8 needs a width and height that are multiples of 2x4, passed 720x478",
       "ReduceBy2At60: YUV420P8 needs a width and height that are multiples of 4x4, passed 720x478"},
      {Clip(722, 482, 4, FormatOf(kYuv, 10, 1, 0)), {},
       "ReduceBy2: YUV422P10 needs a width and height that are multiples of 4x2, passed 722x482", nullptr,
       "ReduceBy2At60: YUV422P10 needs a width and height that are multiples of 4x2, passed 722x482"},
      {Clip(720, 482, 4, FormatOf(kYuv, 8, 0, 1)), {},
       "ReduceBy2: YUV440P8 needs a width and height that are multiples of 2x4, passed 720x482",
       "SelectTopFields: YUV440P8 needs a width and height that are multiples of 1x4, passed 720x482",
       "ReduceBy2At60: YUV440P8 needs a width and height that are multiples of 2x4, passed 720x482"},
      {Clip(716, 480, 4, FormatOf(kYuv, 8, 2, 0)), {},
       "ReduceBy2: YUV411P8 needs a width and height that are multiples of 8x2, passed 716x480", nullptr,
       "ReduceBy2At60: YUV411P8 needs a width and height that are multiples of 8x2, passed 716x480"},
      {Clip(721, 481, 4, FloatFormatOf(kYuv, 32, 0, 0)), {},
       "ReduceBy2: YUV444PS needs a width and height that are multiples of 2x2, passed 721x481",
       "SelectTopFields: YUV444PS needs a width and height that are multiples of 1x2, passed 721x481",
       "ReduceBy2At60: YUV444PS needs a width and height that are multiples of 2x2, passed 721x481"},
      {Clip(720, 481, 4, FormatOf(kGray, 16, 0, 0)), {},
       "ReduceBy2: Gray16 needs a width and height that are multiples of 2x2, passed 720x481",
       "SelectTopFields: Gray16 needs a width and height that are multiples of 1x2, passed 720x481",
       "ReduceBy2At60: Gray16 needs a width and height that are multiples of 2x2, passed 720x481"},
      {Clip(0, 0), {}, "ReduceBy2: clip must have constant format and dimensions",
       "SelectTopFields: clip must have constant format and dimensions",
       "ReduceBy2At60: clip must have constant format and dimensions"},
      {Clip(720, 480, 4, variable), {}, "ReduceBy2: clip must have constant format and dimensions",
       "SelectTopFields: clip must have constant format and dimensions",
       "ReduceBy2At60: clip must have constant format and dimensions"},
      {Clip(720, 480, 4, FormatOf(kRgb, 8, 0, 0)), {}, rgb24.c_str(), nullptr, nullptr},
      {Clip(720, 480, 4, FloatFormatOf(kRgb, 32, 0, 0)), {}, nullptr, rgbs.c_str(), nullptr},
      {Clip(720, 480, 4, FormatOf(kYuv, 8, 2, 2)), {}, nullptr, nullptr, yuv410.c_str()},
      {Clip(720, 480, 4, FloatFormatOf(kYuv, 16, 1, 1)), {}, half.c_str(), nullptr, nullptr},
      {Clip(720, 480, 4, FloatFormatOf(kGray, 16, 0, 0)), {}, nullptr, gray_half.c_str(), nullptr},
      {Clip(720, 480), {{"cpu", Data("none")}},
       "ReduceBy2: cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this processor has",
       "SelectTopFields: cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this processor has",
       "ReduceBy2At60: cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this processor has"},
      {Clip(720, 480, 4, FloatFormatOf(kYuv, 32, 1, 1)), {{"cpu", Data("none")}},
       "ReduceBy2: cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this processor has",
       "SelectTopFields: cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this processor has",
       "ReduceBy2At60: cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this processor has"},
      // A bad argument comes before the clip's own faults.
      {Clip(722, 480, 4, FormatOf(kRgb, 8, 0, 0)), {{"cpu", Data("sse9")}},
       "ReduceBy2: cpu must be one of auto, none, isse, sse2, avx2, neon",
       "SelectTopFields: cpu must be one of auto, none, isse, sse2, avx2, neon",
       "ReduceBy2At60: cpu must be one of auto, none, isse, sse2, avx2, neon"},
  };
  for (const Case& c : cases) {
    // Names the clip in a failure by its numbers, since a refused format may have no name the test
    // could print.
    SCOPED_TRACE(std::to_string(c.clip.width) + "x" + std::to_string(c.clip.height) + " family " +
                 std::to_string(c.clip.format.color_family) + " bits " + std::to_string(c.clip.format.bits_per_sample) +
                 " ssw " + std::to_string(c.clip.format.sub_sampling_w) + " ssh " +
                 std::to_string(c.clip.format.sub_sampling_h));
    // No frame is requested in this test, so the source never has to make one; with the 0x0 clip
    // that would stop the process in MakeFrame.
    HostNode* source = Source(c.clip);
    const std::pair<const char*, const char*> functions[] = {
        {"ReduceBy2", c.reduce_by2}, {"SelectTopFields", c.select_top_fields}, {"ReduceBy2At60", c.at60}};
    for (auto [function, message] : functions) {
      // A copy for each function, since tff is added for ReduceBy2At60 alone. The other two do not
      // declare it, and Invoke would refuse it as an unknown argument before the plugin saw the
      // clip.
      std::vector<Host::Argument> args = c.args;
      if (std::string(function) == "ReduceBy2At60") args.push_back({"tff", Int(1)});
      std::string error;
      // The overload that takes `error` expects nothing of the result, so both outcomes can be
      // judged below.
      HostNode* node = Apply(function, source, args, error);
      if (!message) {
        // Either taken or refused for its format: each case names the one
        // function whose format message it checks.
        if (!node) {
          // A clip refused here for its size or its arguments would be a failure; only the format
          // message is allowed where the table has nullptr.
          EXPECT_NE(error.find(taken), std::string::npos) << function << ": " << error;
        }
        continue;
      }
      // The node may be non-null on a failure; Apply has then already put it on the list that
      // TearDown frees.
      EXPECT_FALSE(node) << function << " took the clip";
      // The function's own message comes first and alone on its line.
      EXPECT_EQ(error.substr(0, error.find('\n')), message) << function;
      // A format's refusal, and only that, says how to convert.
      EXPECT_EQ(error.find("\nTo convert") != std::string::npos, error.find(taken) != std::string::npos)
          << function << ": " << error;
    }
  }
}

// The conversion line after a format refusal names the nearest format taken
// and works for the refused format's colour family.
TEST_F(PluginTest, AFormatRefusalSaysHowToConvert) {
  // The first half of the advice is the same for every format; the cases below hold what follows
  // it.
  const std::string kInterlaced = "\nTo convert an interlaced clip field by field: clip = core.std.SetFieldBased(clip, 2)";
  const std::string kFields =
      " (2: top field first, 1: bottom field first; the resizer keeps the fields apart on frames that carry "
      "_FieldBased, which then need the resize alone";
  const std::string kMatrix = "; matrix_s is the clip's own matrix: \"709\" for HD, \"170m\" for NTSC, \"470bg\" for PAL";
  // A refused format and the end of the advice expected for it.
  struct Case {
    Format format;
    std::string advice;
  };
  // RGB goes to 4:4:4 and needs a matrix, the YUV and Gray formats don't. Depth is kept where it
  // is taken (RGB of 10 bits to YUV444P10), half float goes to 32-bit float, and 32-bit integer
  // goes down to 16 bits.
  const Case cases[] = {
      {FormatOf(kRgb, 8, 0, 0), ".resize.Bicubic(format=vs.YUV444P8, matrix_s=\"709\")" + kFields + kMatrix + ")"},
      {FormatOf(kRgb, 10, 0, 0), ".resize.Bicubic(format=vs.YUV444P10, matrix_s=\"709\")" + kFields + kMatrix + ")"},
      {FloatFormatOf(kRgb, 16, 0, 0), ".resize.Bicubic(format=vs.YUV444PS, matrix_s=\"709\")" + kFields + kMatrix + ")"},
      {FormatOf(kYuv, 8, 2, 2), ".resize.Bicubic(format=vs.YUV420P8)" + kFields + ")"},
      {FormatOf(kYuv, 16, 2, 2), ".resize.Bicubic(format=vs.YUV420P16)" + kFields + ")"},
      {FloatFormatOf(kYuv, 16, 1, 0), ".resize.Bicubic(format=vs.YUV422PS)" + kFields + ")"},
      {FloatFormatOf(kGray, 16, 0, 0), ".resize.Bicubic(format=vs.GrayS)" + kFields + ")"},
      {FormatOf(kYuv, 32, 1, 1), ".resize.Bicubic(format=vs.YUV420P16)" + kFields + ")"},
  };
  for (const Case& c : cases) {
    // 720x480 fits the size rule of every format here, so the format is the only thing left to
    // refuse.
    HostNode* source = Source(Clip(720, 480, 1, c.format));
    const std::string error = Refusal("ReduceBy2", source);
    // Compares everything from the first line break to the end, so text added after the advice
    // fails too. A message of one line makes find return npos, and substr then throws.
    EXPECT_EQ(error.substr(error.find('\n')), kInterlaced + c.advice) << error;
  }
}

// ReduceBy2At60 gives two frames for one, so its limit is half of what an int can count.
TEST_F(PluginTest, RefusesAClipTooLongToDouble) {
  // INT_MAX / 2 + 1 is 1073741824, and twice that is 2147483648, one more than INT_MAX. The source
  // allots its frame list on the first request, and none is made here, so the length costs no
  // memory.
  HostNode* source = Source(Clip(720, 480, INT_MAX / 2 + 1));
  EXPECT_EQ(Refusal("ReduceBy2At60", source), "ReduceBy2At60: a clip of 1073741824 frames is too long to double");
  // A function that keeps the frame count still takes the same clip.
  EXPECT_TRUE(Apply("ReduceBy2", source));
}

// The field order of each output frame, as the core's own field filters
// take it: a source frame's _FieldBased (1 bottom field first, 2 top field
// first) decides; tff, 0 or 1, only orders frames without one (absent or
// 0); a frame with neither fails alone. Any other tff is refused.
TEST_F(PluginTest, FieldOrderComesFromEachFrameThenFromTff) {
  // Stands for a frame without the property at all, as distinct from one that carries the value 0.
  constexpr int64_t kUnmarked = -1;
  const int64_t marks[] = {0, 1, 2, kUnmarked};
  // Four frames, one for each mark, in the order of `marks`; the columns of the table below follow
  // the same order.
  HostNode* source = Source(Clip(36, 20, 4), [&](int n) {
    Properties props;
    if (marks[n] != kUnmarked) props.emplace_back("_FieldBased", Int(marks[n]));
    return props;
  });
  // Marks an output pair that must fail; it is outside the two field orders 0 and 1.
  constexpr int kFails = -1;
  struct Case {
    // With nullopt the argument is left out of the call, which is not the same as passing 0.
    std::optional<int64_t> tff;
    // Per source frame (marked 0, 1, 2, unmarked): 1 top field first, 0
    // bottom field first, or kFails.
    int order[4];
  };
  // Frames 1 and 2 carry a mark and give the same order in all three rows; only frames 0 and 3
  // change with tff.
  const Case cases[] = {
      {std::nullopt, {kFails, 0, 1, kFails}},
      {0, {0, 0, 1, 0}},
      {1, {1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tff ? "tff=" + std::to_string(*c.tff) : std::string("no tff"));
    std::vector<Host::Argument> args;
    if (c.tff) args.push_back({"tff", Int(*c.tff)});
    HostNode* fields = Apply("ReduceBy2At60", source, args);
    ASSERT_TRUE(fields);
    // Both outputs of a source frame are tried. The failing ones lie between good ones, which
    // shows that an error stays with its own frame.
    for (int n = 0; n < 8; ++n) {
      const int m = n / 2;
      if (c.order[m] == kFails) {
        EXPECT_EQ(FrameError(fields, n),
                  "ReduceBy2At60: source frame " + std::to_string(m) +
                      " has no field order (_FieldBased is neither 1 nor 2); give tff=1 for top field first or tff=0 "
                      "for bottom field first")
            << "frame " << n;
        continue;
      }
      // For source frame 1, bottom field first, output 2 gives true == true, the bottom field, and
      // output 3 gives false == true, the top one.
      const bool bottom = (n % 2 == 0) == (c.order[m] == 0);
      EXPECT_EQ(test::FirstDifference(test::ExpectedReduceBy2At60(FrameAt(source, m), bottom), FrameAt(fields, n)), "")
          << "frame " << n;
    }
  }
  // The last value does not fit 32 bits and its low 32 bits are zero, so cutting it down to an int
  // would make it look like tff=0. The message must also print it in full.
  for (int64_t tff : {int64_t(2), int64_t(-1), int64_t(1) << 40})
    EXPECT_EQ(Refusal("ReduceBy2At60", source, {{"tff", Int(tff)}}),
              "ReduceBy2At60: tff must be 0 (bottom field first) or 1 (top field first), passed " + std::to_string(tff));
}

// Output n of ReduceBy2 and SelectTopFields needs source n alone; the test
// core stops at any other request from such a filter. ReduceBy2At60 reads
// n / 2.
TEST_F(PluginTest, DeclaresHowItReadsItsSource) {
  // The frames are marked top field first, so ReduceBy2At60 can run without a tff argument and all
  // three functions share one loop.
  HostNode* source = Source(Clip(40, 24, 3), [](int) { return Properties{{"_FieldBased", Int(2)}}; });
  // 2 is rpStrictSpatial and 0 is rpGeneral. ReduceBy2At60 can't declare the strict pattern: its
  // output 1 reads source frame 0.
  const std::pair<const char*, int> cases[] = {{"ReduceBy2", 2}, {"SelectTopFields", 2}, {"ReduceBy2At60", 0}};
  for (auto [function, pattern] : cases) {
    HostNode* clip = Apply(function, source);
    ASSERT_TRUE(clip);
    EXPECT_EQ(host_->RequestPatternOf(clip), pattern) << function;
    // Reading every frame is the real check: the host compares each request with the declared
    // pattern and ends the process when it is broken.
    for (int n = 0; n < host_->InfoOf(clip).num_frames; ++n) FrameAt(clip, n);
  }
}

// A failed frame upstream reaches a filter as arError; the message goes on
// unchanged and nothing of the request is kept.
TEST_F(PluginTest, PassesAnUpstreamFrameErrorOn) {
  // Only frame 0 has a field order. After ReduceBy2At60, outputs 0 and 1 are good and outputs 2
  // and 3 fail, which gives the filters below an input that fails in part. 72x40 halves to 36x20,
  // still a multiple of 4x4, so all three functions take the result.
  HostNode* source = Source(Clip(72, 40, 2), [](int n) {
    return n == 0 ? Properties{{"_FieldBased", Int(2)}} : Properties{};
  });
  HostNode* fields = Apply("ReduceBy2At60", source);
  ASSERT_TRUE(fields);
  // Output 3 reads source frame 1, the one without a field order.
  const std::string upstream_error = FrameError(fields, 3);
  // An empty message would make the comparisons below pass without proving anything.
  ASSERT_NE(upstream_error, "");
  const std::pair<const char*, std::vector<Host::Argument>> downstream[] = {
      {"ReduceBy2", {}}, {"SelectTopFields", {}}, {"ReduceBy2At60", {{"tff", Int(1)}}}};
  for (const auto& [function, args] : downstream) {
    SCOPED_TRACE(function);
    HostNode* clip = Apply(function, fields, args);
    ASSERT_TRUE(clip);
    // The last frame reads frame 3 of `fields`, the first frame 0.
    EXPECT_EQ(FrameError(clip, host_->InfoOf(clip).num_frames - 1), upstream_error);
    // Frame 0 must still be served after the failure, so the filter may not remember the error.
    FrameAt(clip, 0);
  }
}

// The module in our runtime and the plugin in the test core, given the same
// frames.
TEST_F(PluginTest, WritesTheModulesBytes) {
  // Applies each function once through the module and once through the plugin, to clips painted
  // from the same generator, and compares all their frames.
  const int width = 724, height = 484, frames = 2;
  const VideoInfo vi = test::ClipInfo(width, height, CS_YV12, frames);
  // Declared ahead of the clips that come from it, so it is destroyed after them.
  test::PluginHost module;
  const ClipRef module_source = test::NewRandomClip(vi, 5);
  // Paints with the same format, seed 5 and frame number as the module's source above. The planes
  // the host filled beforehand are replaced whole, so they must keep the sizes the host expects
  // for this clip.
  HostNode* source = host_->NewSource(Clip(width, height, frames), [vi](int n, std::vector<PlaneBytes>& planes, Properties&) {
    const Frame frame = test::RandomFrame(vi, 5, n);
    planes = {PlaneBytes{frame.y.width, frame.y.height, frame.y.bytes},
              PlaneBytes{frame.u.width, frame.u.height, frame.u.bytes},
              PlaneBytes{frame.v.width, frame.v.height, frame.v.bytes}};
  });
  // Made directly on the host, so it has to be listed by hand for TearDown to free.
  nodes_.push_back(source);
  // Only the ReduceBy2At60 entry uses the value; the other two give the same bytes in both rounds.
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
      // Equal counts come first, because the loop takes its length from the plugin's clip and
      // reads the module's clip by the same numbers.
      ASSERT_EQ(host_->InfoOf(clip).num_frames, c.module_clip->info().num_frames);
      for (int n = 0; n < host_->InfoOf(clip).num_frames; ++n)
        EXPECT_EQ(test::FirstDifference(test::ReadFrame(c.module_clip->Frame(n, module.env)), FrameAt(clip, n)), "")
            << "frame " << n;
    }
  }
}

// The host returns properties in the order of its sorted map, and the comparison depends on order,
// so an expected list must be sorted by key as well. Capitals sort before the underscore: "Custom"
// comes ahead of "_AbsoluteTime".
Properties Sorted(Properties props) {
  std::sort(props.begin(), props.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return props;
}

// Gives each frame properties that must pass through unchanged and others that the functions
// rewrite or drop, then compares the complete list.
TEST_F(PluginTest, WritesProgressiveFramesAndCarriesTheRestOver) {
  // These cover integer, float and data values and an array of two, so the copy is tested for each
  // kind.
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
    // The values that differ between the functions; the duration's numerator stays 1001 in all of
    // them.
    const char* function;
    int64_t duration_den, sar_num, sar_den;
  };
  // Halving the height at the same width makes a pixel twice as tall, so 10:11 becomes 5:11.
  // ReduceBy2At60 shows a frame for half as long, so 1001/30000 becomes 1001/60000.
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
    // The whole list is compared, so a leftover _Field fails the test just as a missing property
    // does.
    EXPECT_EQ(PropertiesAt(out, 0), Sorted(expected));
  }
}

// The two output frames must share the duration of their source frame equally, whichever field
// comes first.
TEST_F(PluginTest, ReduceBy2At60HalvesEachFramesDuration) {
  struct Case {
    int64_t duration_num, duration_den, half_num, half_den;
  };
  // 1001/30000 halves to 1001/60000 and 1/25 to 1/50, while 2/50 gives 1/50 rather than 2/100. The
  // last case has an odd denominator, which doubles to 120002.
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
        // Written in key order already, as the host returns it, so it needs no sorting.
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

// Compares rate, size and length of the output clip with the expected ones; no frame is made.
TEST_F(PluginTest, DescribesTheOutputClips) {
  struct Case {
    const char* function;
    int64_t fps_num, fps_den;
    int width, height, frames;
    int64_t out_num, out_den;
    int out_width, out_height, out_frames;
  };
  // 30000/1001 doubles to 60000/1001, but 25/2 must come out as 25/1: createVideoFilter refuses a
  // rate that isn't in lowest terms, as 50/2 would be. A rate of 0/1 stays 0/1, while the frames
  // still double.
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
    // Replaces the 30000/1001 that the fixture's Clip puts into each description.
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
  // Also the number of source frames, so ReduceBy2 and SelectTopFields have a frame of their own
  // for each thread.
  constexpr int kThreads = 4;
  HostNode* source = Source(Clip(100, 36, kThreads));
  HostNode* filters[] = {Apply("ReduceBy2", source), Apply("SelectTopFields", source),
                         Apply("ReduceBy2At60", source, {{"tff", Int(1)}})};
  // The expected frames are worked out on this thread beforehand, so the threads below do nothing
  // but ask the filters.
  std::vector<std::vector<Frame>> expected(3);
  for (int n = 0; n < kThreads; ++n) {
    const Frame in = FrameAt(source, n);
    expected[0].push_back(test::ExpectedReduceBy2(in));
    expected[1].push_back(test::ExpectedSelectTopFields(in));
    // tff is 1, so even outputs are top fields and odd ones bottom fields; outputs 0 to 3 read
    // source frames 0, 0, 1 and 1.
    expected[2].push_back(test::ExpectedReduceBy2At60(FrameAt(source, n / 2), n % 2 == 1));
  }
  // From here a getFrameFilter call returns only when four have arrived. The threads must make the
  // same number of calls, or the last round never fills.
  host_->RendezvousInGetFrameFilter(kThreads);
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(filters[f]);
    // Sized in advance, so each thread writes an element of its own and the vector never moves
    // while they run.
    std::vector<Frame> served(kThreads);
    std::vector<std::thread> threads;
    // The frame number is captured by value because the loop changes it while the threads start;
    // the rest may be shared, since all threads are joined before it changes.
    for (int n = 0; n < kThreads; ++n) threads.emplace_back([&, n] { served[n] = FrameAt(filters[f], n); });
    for (std::thread& thread : threads) thread.join();
    for (int n = 0; n < kThreads; ++n)
      EXPECT_EQ(test::FirstDifference(expected[f][n], served[n]), "") << "filter " << f << " frame " << n;
  }
  // Turns the waiting off; any size up to 1 lets calls through at once.
  host_->RendezvousInGetFrameFilter(0);
}

}  // namespace
}  // namespace varkel::vstest
