// The frame pump on one thread and on several: the same bytes in the same
// order, a clean stop at the end of a stream of unknown length, and a
// failing frame that ends the run with its error and no output file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/script.h"
#include "runtime/script_error.h"
#include "server/errors.h"
#include "server/frame_pump.h"
#include "tests/test_host.h"
#include "tests/test_system.h"

namespace varkel {
namespace {

// Random frames; frames from `end` on do not exist, frame `failing` fails.
class SourceWithAnEnd : public MemoryClip {
 public:
  SourceWithAnEnd(const VideoInfo& vi, int end, int failing)
      : MemoryClip(vi, [vi](int n, VideoFrame& f) { test::WriteFrame(test::RandomFrame(vi, 3, n), f); }),
        end_(end), failing_(failing) {}
  PVideoFrame Frame(int n, Environment& env) override {
    if (n == failing_) ThrowScriptError("frame %d cannot be made", n);
    if (n >= end_) throw EndOfStream();
    return MemoryClip::Frame(n, env);
  }

 private:
  int end_, failing_;
};

struct PumpRun {
  std::string bytes;  // the finished file, empty when the run failed
  std::string error;
};

PumpRun Pump(int threads, int end, int failing, int frames_asked) {
  const VideoInfo vi = test::ClipInfo(64, 32, CS_YV12, 1 << 20);
  const Script script = ParseScript("VarkelReduceBy2At60(1)");
  std::vector<Chain> chains;
  for (int i = 0; i < threads; ++i) {
    auto env = std::make_unique<Environment>();
    env->LoadPlugin(VARKEL_PLUGIN_PATH);
    Chain chain;
    chain.source = ClipRef(new SourceWithAnEnd(vi, end, failing));
    chain.output = ApplyScript(script, chain.source, *env);
    chain.env = std::move(env);
    chains.push_back(std::move(chain));
  }
  const VideoInfo& out = chains[0].output->info();
  const Y4mWriter writer(out, OutputHeader(out, Y4mHeader{}, 'p'));
  const std::string path =
      platform::Utf8String(std::filesystem::temp_directory_path() / ("varkel-pump-" + std::to_string(::getpid())));
  PumpRun run;
  try {
    OutputFile file(path);
    Progress progress(false, std::nullopt);
    PumpFrames(chains, 0, frames_asked - 1, writer, file, progress);
    file.Commit();
  } catch (const ScriptError& e) {
    run.error = e.what();
  }
  if (std::filesystem::exists(path)) {
    run.bytes = test::ReadWholeFile(path);
    std::filesystem::remove(path);
  }
  return run;
}

TEST(FramePump, ThreadsWriteTheSameBytesAndStopAtTheEnd) {
  const int64_t record = 6 + 32 * 16 * 3 / 2;
  const PumpRun one = Pump(1, 25, -1, 1 << 21);
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(int64_t(one.bytes.size()), 50 * record) << "every frame of the 25 source frames, twice the rate";
  for (int threads : {2, 3, 8}) {
    const PumpRun many = Pump(threads, 25, -1, 1 << 21);
    EXPECT_EQ(many.error, "");
    EXPECT_TRUE(many.bytes == one.bytes) << threads << " threads";
  }
  EXPECT_EQ(Pump(4, 25, -1, 7).bytes.size(), size_t(7 * record)) << "a range stops before the end";
}

TEST(FramePump, FailingFrameEndsTheRunWithItsError) {
  for (int threads : {1, 4}) {
    const PumpRun run = Pump(threads, 1 << 20, 9, 1 << 21);
    EXPECT_EQ(run.error, "frame 9 cannot be made") << threads;
    EXPECT_EQ(run.bytes, "") << "no output file is left";
  }
}

}  // namespace
}  // namespace varkel
