// The VapourSynth face against the module's: each function over a 1080i
// clip, frame by frame on one thread, in the test core (vs_host) and in our
// runtime. Both sources hold their frames ready, so each iteration costs
// one output frame and the face's own work around it. Beside them, the
// nearest chain of the core's own filters, written as plain loops (Chain).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/module_frames.h"
#include "tests/test_host.h"
#include "tests/vapoursynth/vs_host.h"

namespace varkel::bench {
namespace {

const char* const kFunctions[] = {"ReduceBy2", "SelectTopFields", "ReduceBy2At60"};

void Module(benchmark::State& state, const char* function) {
  ModuleFrames(state, std::string("Varkel") + function);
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

// The nearest chain of the core's own filters for each function, which the
// test core does not have, written plainly as loops over the same 8-bit
// 4:2:0 frames, each step into a frame of its own as the core's filters
// make them:
//   ReduceBy2:       std.SeparateFields(tff=1).std.SelectEvery(2, 0).resize.Point(960, 540)
//   SelectTopFields: std.SeparateFields(tff=1).std.SelectEvery(2, 0)
//   ReduceBy2At60:   std.SeparateFields(tff=1).resize.Bilinear(960, 540), each field moved a quarter
//                    line toward the other (a 3:1 vertical blend) and halved across by averaging
//                    sample pairs
// SelectEvery costs nothing but a frame reference; SeparateFields copies
// the field's rows, as the core's does.
struct Planes8 {
  int width[3], height[3];
  std::vector<uint8_t> plane[3];
  Planes8(int w, int h) {
    for (int p = 0; p < 3; ++p) {
      width[p] = p ? w / 2 : w, height[p] = p ? h / 2 : h;
      plane[p].assign(size_t(width[p]) * size_t(height[p]), uint8_t(p * 40 + 16));
    }
  }
};

void SeparateField(const Planes8& frame, int parity, Planes8& field) {
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < field.height[p]; ++y)
      std::memcpy(&field.plane[p][size_t(y) * size_t(field.width[p])],
                  &frame.plane[p][size_t(2 * y + parity) * size_t(frame.width[p])], size_t(field.width[p]));
}

void PointHalfWidth(const Planes8& field, Planes8& out) {
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < out.height[p]; ++y)
      for (int x = 0; x < out.width[p]; ++x)
        out.plane[p][size_t(y) * size_t(out.width[p]) + size_t(x)] =
            field.plane[p][size_t(y) * size_t(field.width[p]) + size_t(2 * x)];
}

// The field's rows moved a quarter line toward the other field's, then
// halved across.
void BilinearHalfWidth(const Planes8& field, int parity, Planes8& out) {
  for (int p = 0; p < 3; ++p) {
    const int h = out.height[p], fw = field.width[p];
    for (int y = 0; y < h; ++y) {
      const int neighbour = parity == 0 ? std::min(y + 1, h - 1) : std::max(y - 1, 0);
      const uint8_t* a = &field.plane[p][size_t(y) * size_t(fw)];
      const uint8_t* b = &field.plane[p][size_t(neighbour) * size_t(fw)];
      for (int x = 0; x < out.width[p]; ++x) {
        const int near = a[2 * x] + a[2 * x + 1], far = b[2 * x] + b[2 * x + 1];
        out.plane[p][size_t(y) * size_t(out.width[p]) + size_t(x)] = uint8_t((3 * near + far + 4) >> 3);
      }
    }
  }
}

void Chain(benchmark::State& state, const char* function) {
  const std::string name = function;
  std::vector<Planes8> frames(kFrames, Planes8(kWidth, kHeight));
  Planes8 field(kWidth, kHeight / 2), half(kWidth / 2, kHeight / 2);
  const int outputs = name == "ReduceBy2At60" ? 2 : 1;
  int n = 0;
  for (auto _ : state) {
    const Planes8& frame = frames[size_t(n / outputs) % frames.size()];
    const int parity = n % outputs;
    SeparateField(frame, parity, field);
    if (name == "ReduceBy2") PointHalfWidth(field, half);
    if (name == "ReduceBy2At60") BilinearHalfWidth(field, parity, half);
    benchmark::DoNotOptimize(half.plane[0].data());
    benchmark::ClobberMemory();
    n = (n + 1) % (kFrames * outputs);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

const bool registered = [] {
  for (const char* function : kFunctions) {
    benchmark::RegisterBenchmark((std::string("module/") + function).c_str(), Module, function);
    benchmark::RegisterBenchmark((std::string("vapoursynth/") + function).c_str(), VapourSynth, function);
    benchmark::RegisterBenchmark((std::string("chain/") + function).c_str(), Chain, function);
  }
  return true;
}();

}  // namespace
}  // namespace varkel::bench

BENCHMARK_MAIN();
