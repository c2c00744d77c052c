// Frame-level throughput of the three functions, beside the access-pattern
// floor of each, memcpy of the source frame and the general scalers a user
// would otherwise reach for. "hot" serves one frame over and over; "stream"
// walks a ring of distinct frames several times the last-level cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/floor.h"
#include "filters/field_rows.h"
#include "kernels/row_kernels.h"
#include "platform/processor.h"

#if defined(VARKEL_BENCH_HAVE_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif
#if defined(VARKEL_BENCH_HAVE_ZIMG)
#include <zimg.h>
#endif

namespace varkel::bench {
namespace {

constexpr int kAlign = 64;

// Rounds up to a multiple of kAlign by integer division, for x of zero or more: 720 gives 783 / 64
// = 12 and so 768, while 1920 is already a multiple and stays.
int AlignUp(int x) { return (x + kAlign - 1) / kAlign * kAlign; }

// A YV12 frame in one buffer, every plane and pitch 64-byte aligned as the
// host lays them out.
struct Frame {
  uint8_t* plane[3];
  int pitch[3];
  int width[3];
  int height[3];
  size_t bytes;  // payload: the planes' rows, no padding
};

// Owns the block that the plane pointers in `frame` point into. A move hands the block over
// without relocating it, so the pointers stay valid when a vector of buffers grows. The deleter is
// std::free because the block comes from std::aligned_alloc.
struct FrameBuffer {
  std::unique_ptr<uint8_t, decltype(&std::free)> storage{nullptr, &std::free};
  Frame frame;
};

// Lays the three planes end to end in one block and fills it, padding included, from an xorshift
// generator. The seed is a reference and carries on from one call to the next, so that successive
// frames differ. It must not be zero, because xorshift never leaves zero.
FrameBuffer MakeFrame(int width, int height, uint64_t& seed) {
  FrameBuffer buffer;
  Frame& f = buffer.frame;
  size_t offset = 0, payload = 0, plane_offset[3];
  for (int p = 0; p < 3; ++p) {
    f.width[p] = p == 0 ? width : width / 2;
    f.height[p] = p == 0 ? height : height / 2;
    f.pitch[p] = AlignUp(f.width[p]);
    plane_offset[p] = offset;
    offset += size_t(f.pitch[p]) * f.height[p];
    payload += size_t(f.width[p]) * f.height[p];
  }
  // Every pitch is a multiple of 64, so the total is too. std::aligned_alloc wants that of its
  // size, and it lets the fill below cover the block in whole 8-byte words.
  buffer.storage.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, offset)));
  // Every page touched, with content a blend cannot shortcut.
  auto* words = reinterpret_cast<uint64_t*>(buffer.storage.get());
  for (size_t i = 0; i < offset / 8; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    words[i] = seed;
  }
  for (int p = 0; p < 3; ++p) f.plane[p] = buffer.storage.get() + plane_offset[p];
  f.bytes = payload;
  return buffer;
}

size_t LastLevelCache() {
  const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
  // sysconf gives zero or -1 when it cannot tell the size, and 32 MiB stands in for it then.
  return l3 > 0 ? size_t(l3) : size_t(32) << 20;
}

struct Size {
  int width, height;
  std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

enum class Mode { kHot, kStream };
const char* ModeName(Mode m) { return m == Mode::kHot ? "hot" : "stream"; }

// Source frames, and output frames of one geometry, for one mode: one of
// each when hot; when streaming, enough that the sources alone are four
// times the last-level cache.
class Ring {
 public:
  Ring(Size source, Size output, Mode mode) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    // The first frame is made ahead of the count because its payload is the divisor. The division
    // rounds up: with a 32 MiB cache and 1920x1080 frames, 134217728 / 3110400 gives 44 frames.
    // The minimum of 8 takes over when the cache is small beside the frame.
    FrameBuffer first = MakeFrame(source.width, source.height, seed);
    const size_t count =
        mode == Mode::kHot ? 1 : std::max<size_t>(8, (4 * LastLevelCache() + first.frame.bytes - 1) / first.frame.bytes);
    sources_.push_back(std::move(first));
    while (sources_.size() < count) sources_.push_back(MakeFrame(source.width, source.height, seed));
    while (outputs_.size() < count) outputs_.push_back(MakeFrame(output.width, output.height, seed));
  }
  size_t size() const { return sources_.size(); }
  // The index wraps, so callers can pass a running counter. The Frame is const but its plane
  // pointers are not, which is how the benchmarks write into the outputs of a const Ring.
  const Frame& source(size_t i) const { return sources_[i % sources_.size()].frame; }
  const Frame& output(size_t i) const { return outputs_[i % outputs_.size()].frame; }

 private:
  std::vector<FrameBuffer> sources_, outputs_;
};

// The row functions a frame's work is made of; a kernel variant or the floor.
struct Rows {
  ReduceRowFn reduce;
  BlendRowFn reduce_blend71;
  BlendRowFn reduce_blend31;
  BlendRowFn blend71;
  ReduceRowFn copy;
};

// Gives memcpy the source-first argument order of a row function, so that a variant's copy and the
// floor's fit the same slot.
void CopyRow(const uint8_t* src, uint8_t* dst, int row_size) { std::memcpy(dst, src, size_t(row_size)); }

Rows VariantRows(const RowKernels& k) {
  return {k.reduce_row, k.reduce_blend71_row, k.reduce_blend31_row, k.blend71_row, CopyRow};
}

// One floor row fills both reduce_blend slots: the two differ in their weights, and the floor does
// no arithmetic.
Rows FloorRowsOf(const FloorRows& f) {
  return {f.reduce_row, f.reduce_blend_row, f.reduce_blend_row, f.blend_row, f.copy_row};
}

// The plane walks of the three functions, as the filters make one output
// frame; `parity` picks the field of VarkelReduceBy2At60.
using FrameWork = void (*)(const Rows& rows, const Frame& s, const Frame& d, int parity);

// Luma is reduced from one field alone, while each chroma row is blended with the next row of its
// field. Index 1 serves both chroma planes for pitch and size, since MakeFrame gives them the same
// geometry. The two closing calls are part of the work and so are timed with every frame.
void ReduceBy2Frame(const Rows& rows, const Frame& s, const Frame& d, int) {
  ReduceFieldRows(rows.reduce, s.pitch[0], d.pitch[0], d.width[0], s.plane[0], d.plane[0], d.height[0]);
  for (int p = 1; p < 3; ++p)
    BlendWithNextFieldRow(rows.reduce_blend71, s.pitch[1], d.pitch[1], d.width[1], s.plane[p], d.plane[p],
                          d.height[1]);
  ClearMmxState();
  FinishStreamingStores();
}

void SelectTopFieldsFrame(const Rows& rows, const Frame& s, const Frame& d, int) {
  // Output row k comes from source row 2k, so 540 output rows read source rows 0 to 1078. The
  // ptrdiff_t casts widen the row offsets before they are multiplied by the pitch.
  for (int k = 0; k < d.height[0]; ++k)
    rows.copy(s.plane[0] + ptrdiff_t(2 * k) * s.pitch[0], d.plane[0] + ptrdiff_t(k) * d.pitch[0], d.width[0]);
  for (int p = 1; p < 3; ++p)
    BlendWithNextFieldRow(rows.blend71, s.pitch[1], d.pitch[1], d.width[1], s.plane[p], d.plane[p], d.height[1]);
  ClearMmxState();
  FinishStreamingStores();
}

// Makes one field into a frame, treating luma and chroma alike. Output row k stands on source row
// 2k for parity 0 and on 2k + 1 for parity 1, and that row is the first of the pair passed to the
// blend. One row of each frame has no partner inside its field and is reduced alone.
void ReduceBy2At60Frame(const Rows& rows, const Frame& s, const Frame& d, int parity) {
  for (int p = 0; p < 3; ++p) {
    const int sp = s.pitch[p == 0 ? 0 : 1], dp = d.pitch[p == 0 ? 0 : 1];
    const int row_size = d.width[p == 0 ? 0 : 1], height = d.height[p == 0 ? 0 : 1];
    const uint8_t* src = s.plane[p];
    uint8_t* dst = d.plane[p];
    if (parity == 0) {
      BlendRowPairs(rows.reduce_blend31, sp, dp, row_size, src, src + 2 * ptrdiff_t(sp), dst, height - 1);
      // The last row has no later row in its field to blend with. For a height of 540 it is source
      // row 1078.
      rows.reduce(src + ptrdiff_t(2 * height - 2) * sp, dst + ptrdiff_t(height - 1) * dp, row_size);
    } else {
      // Here it is the first row that lacks a partner, as its field has nothing above source row
      // 1. The pairs then start at output row 1 with source rows 3 and 1.
      rows.reduce(src + sp, dst, row_size);
      BlendRowPairs(rows.reduce_blend31, sp, dp, row_size, src + 3 * ptrdiff_t(sp), src + sp, dst + dp,
                    height - 1);
    }
  }
  ClearMmxState();
  FinishStreamingStores();
}

struct Function {
  const char* name;
  FrameWork work;
  bool halves_width;
  int outputs_per_source;  // VarkelReduceBy2At60 makes a frame of each field
};

const Function kFunctions[] = {
    {"VarkelReduceBy2", ReduceBy2Frame, true, 1},
    {"VarkelSelectTopFields", SelectTopFieldsFrame, false, 1},
    {"VarkelReduceBy2At60", ReduceBy2At60Frame, true, 2},
};

// Rings are shared by every benchmark of a size and mode, and built on
// first use so that a filtered run allocates only what it needs.
const Ring& RingFor(Size source, Size output, Mode mode) {
  static std::map<std::tuple<int, int, int, int, int>, std::unique_ptr<Ring>> rings;
  // The key holds both geometries and the mode, so benchmarks that halve width and height share
  // one ring whichever function or peer they time. The lookup leaves a null entry on first use,
  // which the next line fills. Entries are never erased, so the returned reference stays good.
  auto& ring = rings[{source.width, source.height, output.width, output.height, int(mode)}];
  if (!ring) ring = std::make_unique<Ring>(source, output, mode);
  return *ring;
}

// Call it after the timing loop, when the iteration count is final. kIsRate makes the library
// divide each total by the measured time.
void SetCounters(benchmark::State& state, double source_bytes_per_output) {
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] = benchmark::Counter(double(state.iterations()) * source_bytes_per_output,
                                                 benchmark::Counter::kIsRate);
}

void RunFunction(benchmark::State& state, const Function& f, Rows rows, Size size, Mode mode) {
  const Size out{f.halves_width ? size.width / 2 : size.width, size.height / 2};
  // Fetched before the loop, so that building the ring is not timed.
  const Ring& ring = RingFor(size, out, mode);
  size_t n = 0;
  for (auto _ : state) {
    // With two outputs per source, n = 5 reads source 2 with parity 1 and writes output 5, so both
    // fields of a frame are taken before the next frame.
    const size_t source = n / f.outputs_per_source;
    f.work(rows, ring.source(source), ring.output(n), int(n % f.outputs_per_source));
    ++n;
  }
  // Each output is charged its share of the source: at 1920x1080 a function with two outputs
  // counts 1555200 bytes per frame, not 3110400.
  SetCounters(state, double(ring.source(0).bytes) / f.outputs_per_source);
}

void RunMemcpy(benchmark::State& state, Size size, Mode mode) {
  const Ring& ring = RingFor(size, size, mode);
  size_t n = 0;
  for (auto _ : state) {
    const Frame& s = ring.source(n);
    const Frame& d = ring.output(n);
    // One call copies all three planes, which works because they lie end to end and both rings
    // have the same geometry. Row padding is copied but not counted: at 720x480 the call moves
    // 552960 bytes and the counter takes the payload of 518400.
    std::memcpy(d.plane[0], s.plane[0], size_t(d.plane[2] - d.plane[0]) + size_t(d.pitch[2]) * d.height[2]);
    // Makes the compiler treat the copied bytes as read, so that it cannot drop the copy.
    benchmark::ClobberMemory();
    ++n;
  }
  SetCounters(state, double(ring.source(0).bytes));
}

// The peers scale the top field, read in place through doubled pitches, to
// half width: the nearest thing a user would write for VarkelReduceBy2.
#if defined(VARKEL_BENCH_HAVE_SWSCALE)
void RunSwscale(benchmark::State& state, Size size, Mode mode) {
  const Size out{size.width / 2, size.height / 2};
  const Ring& ring = RingFor(size, out, mode);
  // The context is told of half the real height, matching the doubled strides below, so rows are
  // taken one to one and only the width is scaled.
  SwsContext* context = sws_getContext(size.width, size.height / 2, AV_PIX_FMT_YUV420P, out.width, out.height,
                                       AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (!context) return state.SkipWithError("sws_getContext failed");
  size_t n = 0;
  for (auto _ : state) {
    const Frame& s = ring.source(n);
    const Frame& d = ring.output(n);
    const uint8_t* src[3] = {s.plane[0], s.plane[1], s.plane[2]};
    const int src_stride[3] = {2 * s.pitch[0], 2 * s.pitch[1], 2 * s.pitch[2]};
    uint8_t* dst[3] = {d.plane[0], d.plane[1], d.plane[2]};
    sws_scale(context, src, src_stride, 0, size.height / 2, dst, d.pitch);
    ++n;
  }
  sws_freeContext(context);
  SetCounters(state, double(ring.source(0).bytes));
}
#else
// Stands in under the same name, so that RegisterAll needs no conditional and the output says why
// the peer has no figure.
void RunSwscale(benchmark::State& state, Size, Mode) {
  state.SkipWithError("libswscale was not found when the build was configured");
}
#endif

#if defined(VARKEL_BENCH_HAVE_ZIMG)
void RunZimg(benchmark::State& state, Size size, Mode mode) {
  const Size out{size.width / 2, size.height / 2};
  const Ring& ring = RingFor(size, out, mode);
  auto format = [](Size s) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = unsigned(s.width);
    f.height = unsigned(s.height);
    f.pixel_type = ZIMG_PIXEL_BYTE;
    // The subsampling fields are base-2 logarithms, so 1 in each direction means 4:2:0.
    f.subsample_w = 1;
    f.subsample_h = 1;
    f.color_family = ZIMG_COLOR_YUV;
    f.depth = 8;
    f.pixel_range = ZIMG_RANGE_LIMITED;
    return f;
  };
  const zimg_image_format src_format = format({size.width, size.height / 2}), dst_format = format(out);
  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.resample_filter = ZIMG_RESIZE_POINT;
  params.resample_filter_uv = ZIMG_RESIZE_POINT;
  zimg_filter_graph* graph = zimg_filter_graph_build(&src_format, &dst_format, &params);
  if (!graph) return state.SkipWithError("zimg_filter_graph_build failed");
  size_t tmp_size = 0;
  zimg_filter_graph_get_tmp_size(graph, &tmp_size);
  // The extra 64 bytes keep the request above zero even when the graph needs no scratch space, and
  // the sum remains a multiple of the alignment.
  std::unique_ptr<void, decltype(&std::free)> tmp(std::aligned_alloc(kAlign, AlignUp(int(tmp_size)) + kAlign),
                                                   &std::free);
  size_t n = 0;
  for (auto _ : state) {
    const Frame& s = ring.source(n);
    const Frame& d = ring.output(n);
    zimg_image_buffer_const src;
    zimg_image_buffer dst;
    src.version = dst.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
      // Doubling the stride skips the other field and keeps the 64-byte alignment. ZIMG_BUFFER_MAX
      // says that the whole plane is addressable, not a circular window of lines.
      src.plane[p] = {s.plane[p], 2 * ptrdiff_t(s.pitch[p]), ZIMG_BUFFER_MAX};
      dst.plane[p] = {d.plane[p], ptrdiff_t(d.pitch[p]), ZIMG_BUFFER_MAX};
    }
    if (zimg_filter_graph_process(graph, &src, &dst, tmp.get(), nullptr, nullptr, nullptr, nullptr) != ZIMG_ERROR_SUCCESS)
      return state.SkipWithError("zimg_filter_graph_process failed");
    ++n;
  }
  zimg_filter_graph_free(graph);
  SetCounters(state, double(ring.source(0).bytes));
}
#else
void RunZimg(benchmark::State& state, Size, Mode) {
  state.SkipWithError("zimg was not found when the build was configured");
}
#endif

// Names read function/size/mode[/implementation].
std::string BenchName(std::initializer_list<std::string> parts) {
  std::string name;
  for (const std::string& part : parts) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

void RegisterAll() {
  const IsaSet cpu = platform::DetectIsas();
  for (Size size : {Size{720, 480}, Size{1920, 1080}}) {
    for (Mode mode : {Mode::kHot, Mode::kStream}) {
      for (const Function& f : kFunctions) {
        for (const RowKernels& variant : AllRowKernels()) {
          // A kernel the processor cannot execute is left out here, since running it would end the
          // whole program with an illegal instruction.
          if (!IsaAllowed(variant.isa, cpu)) continue;
          benchmark::RegisterBenchmark(BenchName({f.name, size.Name(), ModeName(mode), variant.name}).c_str(),
                                       RunFunction, f, VariantRows(variant), size, mode);
        }
        benchmark::RegisterBenchmark(BenchName({f.name, size.Name(), ModeName(mode), "floor"}).c_str(), RunFunction,
                                     f, FloorRowsOf(BestFloor()), size, mode);
      }
      benchmark::RegisterBenchmark(BenchName({"memcpy", size.Name(), ModeName(mode)}).c_str(), RunMemcpy, size, mode);
      benchmark::RegisterBenchmark(BenchName({"swscale", size.Name(), ModeName(mode)}).c_str(), RunSwscale, size,
                                   mode);
      benchmark::RegisterBenchmark(BenchName({"zimg", size.Name(), ModeName(mode)}).c_str(), RunZimg, size, mode);
    }
  }
}

}  // namespace
}  // namespace varkel::bench

// Initialize takes the library's own flags out of argv, so whatever is left is unrecognized and
// ends the run with status 1. Registration has to come before the run, which applies the name
// filter to what is registered by then.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  varkel::bench::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
