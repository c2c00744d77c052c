// Faults of the environment during a request: the child raising an error
// and NewVideoFrame failing. Each reaches the caller once, as raised, and
// the filter serves its next request as if nothing had happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "platform/platform.h"
#include "runtime/clip_errors.h"
#include "runtime/memory_clip.h"
#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;

struct Function {
  const char* name;
  std::vector<Value> extra;
  Frame (*expected)(const Frame& source, int n);
  int (*source_frame)(int n);
};

const Function kFunctions[] = {
    {"VarkelReduceBy2", {}, [](const Frame& s, int) { return ExpectedReduceBy2(s); }, [](int n) { return n; }},
    {"VarkelSelectTopFields", {}, [](const Frame& s, int) { return ExpectedSelectTopFields(s); },
     [](int n) { return n; }},
    {"VarkelReduceBy2At60", {Value(1)}, [](const Frame& s, int n) { return ExpectedReduceBy2At60(s, n % 2 == 1); },
     [](int n) { return n / 2; }},
};

ClipRef Build(PluginHost& host, const Function& f, const ClipRef& source) {
  std::vector<Value> args{Value(source)};
  args.insert(args.end(), f.extra.begin(), f.extra.end());
  return host.env.Call(f.name, args);
}

// The error of one request, "" when it succeeded.
std::string Request(const ClipRef& filter, int n, Environment& env, PVideoFrame* frame = nullptr) {
  try {
    PVideoFrame f = filter->Frame(n, env);
    if (frame) *frame = f;
    return "";
  } catch (const ScriptError& e) {
    return e.what();
  }
}

TEST(EnvironmentFaults, ChildRaisingReachesTheCallerOnceAndTheFilterRecovers) {
  const VideoInfo vi = ClipInfo(64, 32, CS_YV12, 8);
  for (const Variant& variant : AvailableVariants())
    for (const Function& f : kFunctions) {
      SCOPED_TRACE(std::string(f.name) + " " + variant.name);
      PluginHost host(variant.cpu_mask);
      int failing = 2;
      ClipRef filter = Build(host, f, std::make_shared<MemoryClip>(vi, [&](int n, VideoFrame& frame) {
        if (n == failing) throw ScriptError("Source: frame " + std::to_string(n) + " is unreadable");
        WriteFrame(RandomFrame(vi, 1, n), frame);
      }));
      PVideoFrame good;
      ASSERT_EQ(Request(filter, 0, host.env, &good), "");
      const int bad = f.source_frame(4) == failing ? 4 : failing;
      EXPECT_EQ(Request(filter, bad, host.env), "Source: frame 2 is unreadable");
      // The next request, of a frame the child can make and of the failed one
      // once the child can make it, is served whole.
      failing = -1;
      for (int n : {bad + 2, bad}) {
        PVideoFrame frame;
        ASSERT_EQ(Request(filter, n, host.env, &frame), "");
        EXPECT_EQ(FirstDifference(f.expected(RandomFrame(vi, 1, f.source_frame(n)), n), ReadFrame(frame)), "");
      }
      EXPECT_EQ(FirstDifference(f.expected(RandomFrame(vi, 1, 0), 0), ReadFrame(good)), "")
          << "a frame served before the fault changed";
      good = PVideoFrame();
      filter = ClipRef();
      EXPECT_EQ(host.env.frames().LiveFrames(), 0);
    }
}

TEST(EnvironmentFaults, FailingNewVideoFrameReachesTheCallerOnceAndTheFilterRecovers) {
  const VideoInfo vi = ClipInfo(64, 32, CS_YV12, 8);
  // A request asks the host for the child's frame first, then for the output.
  struct Which {
    const char* name;
    int offset;
  } which[] = {{"the child's frame", 0}, {"the output frame", 1}};
  for (const Which& w : which)
    for (const Function& f : kFunctions) {
      SCOPED_TRACE(std::string(f.name) + " failing on " + w.name);
      PluginHost host(~0L, FrameLayoutOptions{64, 8, 32, 0xA5, 0xA5});
      ClipRef filter = Build(host, f, NewRandomClip(vi, 5));
      ASSERT_EQ(Request(filter, 0, host.env), "");
      host.env.set_failing_frame_request(host.env.frame_requests() + w.offset);
      const VideoInfo& made = w.offset == 0 ? vi : filter->info();
      EXPECT_EQ(Request(filter, 2, host.env), "NewVideoFrame: cannot allocate a " + std::to_string(made.width) + "x" +
                                                    std::to_string(made.height) + " frame");
      for (int n : {2, 3}) {
        PVideoFrame frame;
        ASSERT_EQ(Request(filter, n, host.env, &frame), "") << "frame " << n;
        EXPECT_EQ(FirstDifference(f.expected(RandomFrame(vi, 5, f.source_frame(n)), n), ReadFrame(frame)), "");
        EXPECT_TRUE(host.env.frames().GuardsIntact());
      }
      filter = ClipRef();
      EXPECT_EQ(host.env.frames().LiveFrames(), 0);
      EXPECT_EQ(host.env.frames().LiveBuffers(), 0);
    }
}

// What a child of the runtime's raises passes through the module as a value
// and reaches the caller as what it was: the frame pump stops at the end of
// a pipe, a damaged input and an interrupt keep their own exit, whatever
// function lies between.
TEST(EnvironmentFaults, AChildsErrorReachesTheCallerAsItsKind) {
  const VideoInfo vi = ClipInfo(64, 32, CS_YV12, 8);
  struct Raised {
    const char* kind;
    void (*raise)();
    const char* caught;  // what the caller sees
  } cases[] = {
      {"end of stream", [] { throw EndOfStream(); }, "end of stream"},
      {"damaged input", [] { throw InputError("y4m: frame 2 is cut short"); },
       "input: y4m: frame 2 is cut short"},
      {"interrupt", [] { throw platform::Interrupted(); }, "interrupted"},
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
      {"script error", [] { throw ScriptError("Source: frame 2 is unreadable"); },
       "script: Source: frame 2 is unreadable"},
      {"other", [] { throw std::runtime_error("disk on fire"); }, "script: disk on fire"},
  };
  for (const Raised& r : cases)
    for (const Function& f : kFunctions) {
      SCOPED_TRACE(std::string(f.name) + ", " + r.kind);
      PluginHost host;
      ClipRef filter = Build(host, f, std::make_shared<MemoryClip>(vi, [&](int n, VideoFrame& frame) {
        if (n == 2) r.raise();
        WriteFrame(RandomFrame(vi, 1, n), frame);
      }));
      std::string caught;
      try {
        filter->Frame(f.source_frame(4) == 2 ? 4 : 2, host.env);
      } catch (const EndOfStream&) {
        caught = "end of stream";
      } catch (const InputError& e) {
        caught = std::string("input: ") + e.what();
      } catch (const platform::Interrupted&) {
        caught = "interrupted";
      } catch (const std::bad_alloc&) {
        caught = "out of memory";
      } catch (const ScriptError& e) {
        caught = std::string("script: ") + e.what();
      }
      EXPECT_EQ(caught, r.caught);
      PVideoFrame frame;
      EXPECT_EQ(Request(filter, 0, host.env, &frame), "") << "the next request failed";
    }
}

}  // namespace
}  // namespace varkel::test
