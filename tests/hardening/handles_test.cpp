// Counted handles after every way a run can go: whatever happened, tearing
// the chain down leaves no host-made clip, frame or frame buffer alive and
// the child's count as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

#include "runtime/memory_clip.h"
#include "runtime/script.h"
#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;

// One row of the table below. The run either returns normally, for which error must be null, or
// throws a ScriptError whose text contains error as a substring.
struct Path {
  const char* name;
  long cpu_mask;
  VideoInfo vi;
  // Runs against the host and a source clip; returns the error it met, if any.
  std::function<void(PluginHost&, const ClipRef&)> run;
  const char* error;  // nullptr: the path must succeed
};

// The count is that of the clip passed in, so a filter is served over its own length, not its
// source's. Each frame's handle is dropped at once.
void ServeAll(const ClipRef& clip, Environment& env) {
  for (int n = 0; n < clip->info().num_frames; ++n) clip->Frame(n, env);
}

// Builds a run that calls the function with the source first and extra after it. An empty frames
// list means every frame in order; otherwise just the listed numbers are asked for. The lambda
// copies both vectors, since it runs long after this call has returned.
std::function<void(PluginHost&, const ClipRef&)> Make(const char* function, std::vector<Value> extra = {},
                                                    std::vector<int> frames = {}) {
  return [=](PluginHost& host, const ClipRef& source) {
    std::vector<Value> args{Value(source)};
    args.insert(args.end(), extra.begin(), extra.end());
    // A refusal throws here, before a frame is asked for, and unwinding drops the handles in args.
    ClipRef filter = host.env.Call(function, args);
    if (frames.empty()) ServeAll(filter, host.env);
    for (int n : frames) filter->Frame(n, host.env);
  };
}

TEST(CountedHandles, NoneLeftAfterAnyPath) {
  const VideoInfo good = ClipInfo(64, 32, CS_YV12, 6);
  VideoInfo too_long = good;
  // The smallest count whose double overflows an int: 1073741824 twice is 2147483648, one more
  // than INT_MAX.
  too_long.num_frames = INT_MAX / 2 + 1;
  // In the out-of-range rows, 6 is the first number past the six-frame clip, and 12 the first past
  // its doubled length.
  const Path paths[] = {
      {"success", ~0L, good, Make("VarkelReduceBy2"), nullptr},
      {"success", ~0L, good, Make("VarkelSelectTopFields"), nullptr},
      {"success", ~0L, good, Make("VarkelReduceBy2At60", {Value(1)}), nullptr},
      {"narrowest kernels", kNarrowestKernels, good, Make("VarkelReduceBy2At60", {Value(0)}), nullptr},
      {"size check", ~0L, ClipInfo(66, 32), Make("VarkelReduceBy2"), "needs size multiples of 4x4"},
      {"size check", ~0L, ClipInfo(64, 30), Make("VarkelSelectTopFields"), "needs size multiples of 4x4"},
      {"format check", ~0L, ClipInfo(64, 32, CS_YV16), Make("VarkelReduceBy2"), "Supports YV12"},
      {"format check", ~0L, ClipInfo(64, 32, CS_Y8), Make("VarkelSelectTopFields"), "Supports YV12"},
      {"format check", ~0L, ClipInfo(64, 32, CS_YUY2), Make("VarkelReduceBy2At60", {Value(1)}), "Supports YV12"},
      {"cpu check", 0, good, Make("VarkelReduceBy2"), "requires SSEMMX"},
      {"cpu check", 0, good, Make("VarkelSelectTopFields"), "requires SSEMMX"},
      {"cpu check", 0, good, Make("VarkelReduceBy2At60", {Value(1)}), "Only SSEMMX"},
      {"frame count check", ~0L, too_long, Make("VarkelReduceBy2At60", {Value(1)}), "too long to double"},
      {"missing argument", ~0L, good, Make("VarkelReduceBy2At60"), "needs argument 2"},
      {"wrong argument", ~0L, good, Make("VarkelReduceBy2At60", {Value(true)}), "must be int"},
      {"out of range", ~0L, good, Make("VarkelReduceBy2", {}, {-1, INT_MIN, 6, INT_MAX}), nullptr},
      {"out of range", ~0L, good, Make("VarkelSelectTopFields", {}, {-1, INT_MIN, 6, INT_MAX}), nullptr},
      {"out of range", ~0L, good, Make("VarkelReduceBy2At60", {Value(1)}, {-1, INT_MIN, 12, INT_MAX}), nullptr},
      {"script chain failing at its last call", ~0L, ClipInfo(16, 8),
       [](PluginHost& host, const ClipRef& source) {
         // 16x8 passes the 4x4 size check, so the refusal comes from a later call, while a filter
         // built earlier in the chain already holds the source.
         ClipRef out = ApplyScript(ParseScript("VarkelSelectTopFields.VarkelReduceBy2.VarkelReduceBy2"), source,
                                 host.env);
       },
       "needs size multiples of 4x4"},
      {"script chain", ~0L, good,
       [](PluginHost& host, const ClipRef& source) {
         ServeAll(ApplyScript(ParseScript("VarkelReduceBy2At60(1).VarkelSelectTopFields"), source, host.env),
                  host.env);
       },
       nullptr},
  };
  for (const Path& path : paths) {
    // Several rows share a name, so the row's index is added to tell them apart.
    SCOPED_TRACE(std::string(path.name) + " of " + std::to_string(&path - paths));
    // Declared outside the inner block so that the frame pool can still be questioned once the
    // source is gone.
    PluginHost host(path.cpu_mask);
    // A weak pointer leaves the use count alone, so the check for exactly 1 below still holds.
    std::weak_ptr<Clip> watched;
    {
      ClipRef source = NewRandomClip(path.vi);
      watched = source;
      try {
        path.run(host, source);
        EXPECT_EQ(path.error, nullptr) << "succeeded";
      } catch (const ScriptError& e) {
        // This has to stop the test, because the substring match below cannot take a null pointer.
        ASSERT_NE(path.error, nullptr) << e.what();
        EXPECT_THAT(e.what(), HasSubstr(path.error));
      }
      // Whether the run returned or threw, its filters and arguments are destroyed by now, so this
      // handle must be the last.
      EXPECT_EQ(source.use_count(), 1);
    }
    EXPECT_TRUE(watched.expired()) << "the source clip outlived its chain";
    EXPECT_EQ(host.env.frames().LiveFrames(), 0);
    EXPECT_EQ(host.env.frames().LiveBuffers(), 0);
  }
}

// A writer holds the frame it is writing while it asks for the next one;
// with that pattern the pool reaches its size in the first frames and keeps it.
TEST(CountedHandles, TenThousandFramesKeepThePoolFlat) {
  struct Case {
    const char* script;
  } cases[] = {{"VarkelReduceBy2"}, {"VarkelSelectTopFields"}, {"VarkelReduceBy2At60(1)"},
               {"VarkelReduceBy2At60(0).VarkelSelectTopFields"}};
  for (const Case& c : cases) {
    PluginHost host;
    VideoInfo vi = ClipInfo(64, 32, CS_YV12, 20000);
    std::weak_ptr<Clip> watched;
    ClipRef out;
    {
      const ClipRef source = std::make_shared<MemoryClip>(vi, nullptr);
      watched = source;
      // Once the block ends, out's chain is all that keeps the source alive.
      out = ApplyScript(ParseScript(c.script), source, host.env);
    }
    PVideoFrame held;
    int buffers = 0;
    int64_t bytes = 0;
    for (int n = 0; n < 10000; ++n) {
      // The old frame is released only after the new one has been returned, so two output frames
      // overlap.
      held = out->Frame(n, host.env);
      // The first eleven frames may grow the pool. Frame 10 sets the baseline, and frames 11 to
      // 9999 must match it exactly.
      if (n == 10) buffers = host.env.frames().Buffers(), bytes = host.env.frames().BytesAllocated();
      if (n > 10) {
        ASSERT_EQ(host.env.frames().Buffers(), buffers) << c.script << " at frame " << n;
        ASSERT_EQ(host.env.frames().BytesAllocated(), bytes) << c.script << " at frame " << n;
      }
    }
    // The held frame is still live here, so this is an upper bound; zero can be expected only
    // after both releases below.
    EXPECT_LE(host.env.frames().LiveFrames(), 8) << c.script;
    held = PVideoFrame();
    out = ClipRef();
    EXPECT_EQ(host.env.frames().LiveFrames(), 0) << c.script;
    EXPECT_TRUE(watched.expired()) << c.script << ": the source clip outlived its chain";
  }
}

}  // namespace
}  // namespace varkel::test
