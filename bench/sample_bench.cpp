// The 16-bit and float kernels at 1080, frame by frame through the
// functions' own plane procedures (filters/planar_frames.h), beside the
// access-pattern floor: the same procedures with the floor's rows (the
// bytes a kernel loads and the blocks it stores, no arithmetic), run on
// each row's bytes, which is the same access pattern whatever the sample.
// "hot" serves one frame over and over; "stream" walks a ring of distinct
// frames four times the last-level cache, as the 8-bit kernels' benchmark
// does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "filters/planar_frames.h"
#include "kernels/sample_kernels.h"
#include "platform/processor.h"

namespace varkel::bench {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kAlign = 64;

int AlignUp(int x) { return (x + kAlign - 1) / kAlign * kAlign; }

// Planes of one frame of a format, each 64-byte aligned, filled with bytes
// a blend cannot shortcut (finite floats for a float format).
class PlanarFrame {
 public:
  PlanarFrame(const PlanarFormat& format, int width, int height, uint64_t seed) {
    for (int p = 0; p < format.planes; ++p) {
      width_[p] = p == 0 ? width : width >> format.sub_sampling_w;
      height_[p] = p == 0 ? height : height >> format.sub_sampling_h;
      pitch_[p] = AlignUp(width_[p] * format.bytes_per_sample);
      const size_t bytes = size_t(pitch_[p]) * size_t(height_[p]);
      storage_[p].reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, bytes)));
      for (size_t i = 0; i < bytes / 4; ++i) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        const uint32_t word = format.sample_kind == SampleKind::kFloat ? 0x3E000000u | uint32_t(seed & 0x00FFFFFF)
                                                                        : uint32_t(seed);
        reinterpret_cast<uint32_t*>(storage_[p].get())[i] = word;
      }
    }
  }
  SourcePlane Source(int p) const { return {storage_[p].get(), pitch_[p]}; }
  OutputPlane Output(int p) const { return {storage_[p].get(), pitch_[p], width_[p], height_[p]}; }

 private:
  std::unique_ptr<uint8_t, decltype(&std::free)> storage_[3] = {{nullptr, &std::free}, {nullptr, &std::free},
                                                                 {nullptr, &std::free}};
  int width_[3] = {}, height_[3] = {}, pitch_[3] = {};
};

// The floor's byte rows as rows of samples: the same bytes loaded and
// stored, sizeof(Sample) times the row's samples.
template <class Sample>
struct FloorOf {
  static void Reduce(const Sample* src, Sample* dst, int n) {
    BestFloor().reduce_row(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                           n * int(sizeof(Sample)));
  }
  static void ReduceBlend(const Sample* a, const Sample* b, Sample* dst, int n) {
    BestFloor().reduce_blend_row(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b),
                                 reinterpret_cast<uint8_t*>(dst), n * int(sizeof(Sample)));
  }
  static void Blend(const Sample* a, const Sample* b, Sample* dst, int n) {
    BestFloor().blend_row(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b),
                          reinterpret_cast<uint8_t*>(dst), n * int(sizeof(Sample)));
  }
  static constexpr SampleRowKernels<Sample> kRows{KernelIsa::kScalar, "floor", Reduce, ReduceBlend, ReduceBlend,
                                                  Blend};
};

struct Format {
  const char* name;
  PlanarFormat format;
};
const Format kFormats[] = {
    {"YUV420P16", {SampleKind::kInteger, 16, 2, 1, 1, 3}},
    {"YUV422P10", {SampleKind::kInteger, 10, 2, 1, 0, 3}},
    {"YUV420PS", {SampleKind::kFloat, 32, 4, 1, 1, 3}},
    {"YUV444PS", {SampleKind::kFloat, 32, 4, 0, 0, 3}},
};

enum class Function { kReduceBy2, kSelectTopFields, kReduceBy2At60 };
const std::pair<Function, const char*> kFunctions[] = {
    {Function::kReduceBy2, "ReduceBy2"}, {Function::kSelectTopFields, "SelectTopFields"},
    {Function::kReduceBy2At60, "ReduceBy2At60"}};

size_t LastLevelCache() {
  const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
  return l3 > 0 ? size_t(l3) : size_t(32) << 20;
}

size_t FrameBytes(const PlanarFormat& format, int width, int height) {
  size_t bytes = 0;
  for (int p = 0; p < format.planes; ++p)
    bytes += size_t(p == 0 ? width : width >> format.sub_sampling_w) * size_t(p == 0 ? height : height >> format.sub_sampling_h);
  return bytes * size_t(format.bytes_per_sample);
}

// The frames of one format, function and mode, shared by its variants and
// its floor and built on first use.
struct Ring {
  std::vector<FramePlanes> planes;
  std::vector<std::unique_ptr<PlanarFrame>> frames;
};

const Ring& RingFor(const Format& format, bool halves_width, bool stream) {
  static std::map<std::tuple<std::string, bool, bool>, Ring> rings;
  Ring& ring = rings[{format.name, halves_width, stream}];
  if (!ring.planes.empty()) return ring;
  const size_t count =
      stream ? std::max<size_t>(4, 4 * LastLevelCache() / FrameBytes(format.format, kWidth, kHeight) + 1) : 1;
  for (size_t i = 0; i < count; ++i) {
    auto source = std::make_unique<PlanarFrame>(format.format, kWidth, kHeight, 0x9E3779B97F4A7C15ull + i);
    auto output = std::make_unique<PlanarFrame>(format.format, halves_width ? kWidth / 2 : kWidth, kHeight / 2, 7 + i);
    FramePlanes planes{};
    for (int p = 0; p < format.format.planes; ++p) planes.source[p] = source->Source(p), planes.output[p] = output->Output(p);
    ring.planes.push_back(planes);
    ring.frames.push_back(std::move(source));
    ring.frames.push_back(std::move(output));
  }
  return ring;
}

void Run(benchmark::State& state, Format format, Function function, SampleKernels kernels, bool stream) {
  const Ring& ring = RingFor(format, function != Function::kSelectTopFields, stream);
  size_t n = 0;
  for (auto _ : state) {
    const FramePlanes& planes = ring.planes[n++ % ring.planes.size()];
    switch (function) {
      case Function::kReduceBy2: ReduceBy2Planes(format.format, kernels, planes); break;
      case Function::kSelectTopFields: SelectTopFieldsPlanes(format.format, kernels, planes); break;
      case Function::kReduceBy2At60: ReduceBy2At60Planes(format.format, kernels, (n & 1) != 0, planes); break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

template <class Sample>
void RegisterFamily(std::span<const SampleRowKernels<Sample>> variants, const Format& format) {
  const IsaSet available = platform::DetectIsas();
  auto kernels_of = [](const SampleRowKernels<Sample>* rows) {
    SampleKernels k;
    if constexpr (sizeof(Sample) == 2) k.words = rows;
    else k.floats = rows;
    return k;
  };
  for (bool stream : {false, true})
    for (auto [function, function_name] : kFunctions) {
      const std::string prefix =
          std::string(stream ? "stream/" : "hot/") + format.name + "/" + function_name + "/";
      for (const auto& variant : variants)
        if (IsaAllowed(variant.isa, available))
          benchmark::RegisterBenchmark((prefix + variant.name).c_str(), Run, format, function, kernels_of(&variant),
                                       stream);
      benchmark::RegisterBenchmark((prefix + "floor").c_str(), Run, format, function,
                                   kernels_of(&FloorOf<Sample>::kRows), stream);
    }
}

const bool registered = [] {
  for (const Format& format : kFormats) {
    if (format.format.sample_kind == SampleKind::kFloat) RegisterFamily<float>(AllRowFloatKernels(), format);
    else RegisterFamily<uint16_t>(AllRow16Kernels(), format);
  }
  return true;
}();

}  // namespace
}  // namespace varkel::bench

BENCHMARK_MAIN();
