// The VapourSynth face against the module's: each function over a 1080i
// clip, frame by frame on one thread, in the test core (vs_host) and in our
// runtime. Both sources hold their frames ready, so each iteration costs
// one output frame and the face's own work around it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/test_host.h"
#include "tests/vapoursynth/vs_host.h"

namespace varkel::bench {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 8;
const char* const kFunctions[] = {"ReduceBy2", "SelectTopFields", "ReduceBy2At60"};

// A clip whose frames were made once, so that a request costs no painting.
class HeldFrames : public varkel::Clip {
 public:
  HeldFrames(const ClipRef& clip, Environment& env) : child_(clip) {
    for (int n = 0; n < clip->info().num_frames; ++n) frames_.push_back(clip->Frame(n, env));
  }
  const VideoInfo& info() const override { return child_->info(); }
  PVideoFrame Frame(int n, Environment&) override { return frames_[size_t(n) % frames_.size()]; }
  bool Parity(int n) override { return child_->Parity(n); }

 private:
  ClipRef child_;
  std::vector<PVideoFrame> frames_;
};

void Module(benchmark::State& state, const char* function) {
  test::PluginHost host;
  const ClipRef source =
      std::make_shared<HeldFrames>(test::NewRandomClip(test::ClipInfo(kWidth, kHeight, CS_YV12, kFrames)), host.env);
  const std::string name = std::string("Varkel") + function;
  const ClipRef clip = name == "VarkelReduceBy2At60" ? host.Apply(name, source, 1) : host.Apply(name, source);
  const int frames = clip->info().num_frames;
  int n = 0;
  for (auto _ : state) {
    PVideoFrame frame = clip->Frame(n, host.env);
    benchmark::DoNotOptimize(frame.get());
    n = (n + 1) % frames;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void VapourSynth(benchmark::State& state, const char* function) {
  using namespace vstest;
  std::string error;
  auto host = Host::Load(VARKEL_VS_PLUGIN_PATH, error);
  if (!host) {
    state.SkipWithError(error.c_str());
    return;
  }
  HostNode* source = host->NewSource(ClipInfo{Yuv420P8(), 30000, 1001, kWidth, kHeight, kFrames},
                                     [](int, std::vector<PlaneBytes>&, Properties& props) {
                                       props.emplace_back("_FieldBased", Property{{2}, {}, {}});
                                     });
  HostNode* clip = host->Invoke(function, source, {}, error);
  if (!clip) {
    state.SkipWithError(error.c_str());
    host->FreeNode(source);
    return;
  }
  const int frames = host->InfoOf(clip).num_frames;
  Host::UseCoreLayout(true);  // for every frame from here on, the source's too
  for (int n = 0; n < frames; ++n) host->FreeFrame(host->GetFrame(clip, n, error));  // the source's frames made
  int n = 0;
  for (auto _ : state) {
    HostFrame* frame = host->GetFrame(clip, n, error);
    benchmark::DoNotOptimize(frame);
    host->FreeFrame(frame);
    n = (n + 1) % frames;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  host->FreeNode(clip);
  host->FreeNode(source);
  Host::UseCoreLayout(false);
}

const bool registered = [] {
  for (const char* function : kFunctions) {
    benchmark::RegisterBenchmark((std::string("module/") + function).c_str(), Module, function);
    benchmark::RegisterBenchmark((std::string("vapoursynth/") + function).c_str(), VapourSynth, function);
  }
  return true;
}();

}  // namespace
}  // namespace varkel::bench

BENCHMARK_MAIN();
