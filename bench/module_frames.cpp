/*
 * Times one module function per output frame, with its source frames already in memory.
 * ModuleFrames wraps a random clip in HeldFrames, which renders every frame up front, applies the
 * function on top, and then requests output frames in turn, starting over at the end. The host is
 * declared before the clips and so outlives them.
 */
#include "bench/module_frames.h"

#include <vector>

#include "tests/test_host.h"

namespace varkel::bench {
namespace {

// A clip whose frames were made once, so that a request costs no painting.
class HeldFrames : public varkel::Clip {
 public:
  HeldFrames(const ClipRef& clip, Environment& env) : child_(clip) {
    for (int n = 0; n < clip->info().num_frames; ++n) frames_.push_back(clip->Frame(n, env));
  }
  const VideoInfo& info() const override { return child_->info(); }
  // Hands out a stored frame, wrapping the index: with 8 frames, 9 gives frame 1. The wrapped clip
  // must have at least one frame.
  PVideoFrame Frame(int n, Environment&) override { return frames_[size_t(n) % frames_.size()]; }
  bool Parity(int n) override { return child_->Parity(n); }

 private:
  ClipRef child_;
  std::vector<PVideoFrame> frames_;
};

}  // namespace

void ModuleFrames(benchmark::State& state, const std::string& function) {
  test::PluginHost host;
  const ClipRef source =
      std::make_shared<HeldFrames>(test::NewRandomClip(test::ClipInfo(kWidth, kHeight, CS_YV12, kFrames)), host.env);
  const ClipRef clip =
      function == "VarkelReduceBy2At60" ? host.Apply(function, source, 1) : host.Apply(function, source);
  const int frames = clip->info().num_frames;
  int n = 0;
  for (auto _ : state) {
    PVideoFrame frame = clip->Frame(n, host.env);
    benchmark::DoNotOptimize(frame.get());
    n = (n + 1) % frames;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace varkel::bench
