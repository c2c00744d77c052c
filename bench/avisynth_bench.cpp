// The AviSynth+ C face against the module: each function over a 1080i
// clip, frame by frame on one thread, in the test host (avs_host) and the
// module in our runtime, at 8 bits; and the face alone at 16 bits, which
// the module does not take. Both sources hold their frames ready, so each
// iteration costs one output frame and the face's own work around it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/module_frames.h"
#include "tests/avisynth/avs_host.h"
#include "tests/test_host.h"

namespace varkel::bench {
namespace {

const char* const kFunctions[] = {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"};

void Module(benchmark::State& state, const char* function) { ModuleFrames(state, function); }

int WidestFlags() {
  int flags = 0;
  for (const test::Variant& variant : test::AvailableVariants()) flags |= int(variant.cpu_mask);
  return flags;
}

void Face(benchmark::State& state, const char* function, int pixel_type) {
  using namespace avstest;
  Host host(WidestFlags());
  if (std::string error = host.LoadPlugin(VARKEL_AVS_PLUGIN_PATH); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  ClipInfo info;
  info.width = kWidth, info.height = kHeight, info.num_frames = kFrames, info.pixel_type = pixel_type;
  info.image_type = kImageTff;
  HostClip* source = host.NewSource(info, [](int, std::vector<PlaneBytes>&, Properties& props) {
    props.emplace_back("_FieldBased", Property{{2}, {}, {}});
  });
  std::string error;
  HostClip* clip = host.Invoke(function, {ClipArg(source)}, error);
  if (!clip) {
    state.SkipWithError(error.c_str());
    host.Release(source);
    return;
  }
  const int frames = host.InfoOf(clip).num_frames;
  Host::UseHostLayout(true);  // for every frame from here on, the source's too
  for (int n = 0; n < frames; ++n) host.GetFrame(clip, n, nullptr, nullptr, error);  // the source's frames made
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.GetFrame(clip, n, nullptr, nullptr, error));
    n = (n + 1) % frames;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  host.Release(clip);
  host.Release(source);
  Host::UseHostLayout(false);
}

const bool registered = [] {
  for (const char* function : kFunctions) {
    benchmark::RegisterBenchmark((std::string("module/8/") + function).c_str(), Module, function);
    benchmark::RegisterBenchmark((std::string("avisynth/8/") + function).c_str(), Face, function, avstest::kYV12);
    benchmark::RegisterBenchmark((std::string("avisynth/16/") + function).c_str(), Face, function,
                                 avstest::kYV12 | avstest::kBits16);
  }
  return true;
}();

}  // namespace
}  // namespace varkel::bench

BENCHMARK_MAIN();
