// The module as multithreaded hosts serve it: every thread with a host
// environment of its own asks for frames of one filter object each, or of
// one filter object shared by all, over a child that hands every thread the
// very same frame. The frame procedure keeps nothing of a request in the
// object, so both ways do the same work; this shows what sharing costs.
// Written on the host side's C face, which takes the environment of each
// call, as the successor hosts pass theirs to GetFrame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "abi/host_abi.h"
#include "runtime/plugin_module.h"

namespace varkel::bench {
namespace {

VideoInfo SourceInfo() {
  VideoInfo vi{};
  vi.width = 1920;
  vi.height = 1080;
  vi.fps_numerator = 30000;
  vi.fps_denominator = 1001;
  vi.num_frames = 1 << 20;
  vi.pixel_type = int(CS_YV12);
  vi.image_type = IT_TFF;
  return vi;
}

struct Host {
  varkel_host* host;
  Host() {
    varkel_host_options options{};
    options.cpu_flags = ~0 & ~CPUF_FORCE;
    options.failing_frame_request = -1;
    host = varkel_host_new(&options);
  }
  ~Host() { varkel_host_delete(host); }
};

// The process's one source frame and its clip, which every host's filters
// read; the frame is counted once more for each request.
struct Source {
  const PluginModule module{VARKEL_PLUGIN_PATH};
  Host host;
  VideoFrame* frame = nullptr;
  varkel_clip* clip = nullptr;
  std::map<std::string, varkel_clip*> shared_filters;
  std::mutex mutex;

  Source() {
    const VideoInfo vi = SourceInfo();
    varkel_error error{};
    frame = varkel_host_new_frame(host.host, &vi, FRAME_ALIGN, &error);
    for (int plane : {PLANAR_Y, PLANAR_U, PLANAR_V}) {
      BYTE* p = frame->GetWritePtr(plane);
      for (int y = 0; y < frame->GetHeight(plane); ++y)
        std::memset(p + ptrdiff_t(y) * frame->GetPitch(plane), 16 + (y * 7 + plane) % 219,
                    size_t(frame->GetRowSize(plane)));
    }
    static constexpr varkel_source kCallbacks{
        [](void* user, int, varkel_error*) {
          auto* frame = static_cast<VideoFrame*>(user);
          frame->AddRef();
          return frame;
        },
        [](void*, int) { return 1; }, [](void*, void*, int64_t, int64_t, varkel_error*) { return 0; },
        [](void*) {}};
    clip = varkel_clip_from_source(host.host, &vi, &kCallbacks, frame);
  }

  varkel_clip* Filter(varkel_host* in, const std::string& function) {
    varkel_error error{};
    if (!varkel_host_initialize(in, reinterpret_cast<varkel_module_entry>(module.entry()), &error)) throw std::runtime_error(error.message);
    for (int i = 0; i < varkel_host_function_count(in); ++i) {
      const char *name = nullptr, *params = nullptr;
      varkel_host_function(in, i, &name, &params);
      if (function != name) continue;
      varkel_value args[2] = {};
      args[0].type = 'c';
      args[0].clip = clip;
      args[1].type = 'i';
      args[1].integer = 1;
      varkel_clip* filter = varkel_host_invoke(in, i, args, function == "VarkelReduceBy2At60" ? 2 : 1, &error);
      if (!filter) throw std::runtime_error(error.message);
      return filter;
    }
    throw std::runtime_error("no function " + function);
  }

  varkel_clip* SharedFilter(const std::string& function) {
    std::lock_guard lock(mutex);
    varkel_clip*& filter = shared_filters[function];
    if (!filter) filter = Filter(host.host, function);
    return filter;
  }
};

Source& TheSource() {
  static Source* source = new Source;  // outlives every benchmark thread
  return *source;
}

void ServeFrames(benchmark::State& state, const std::string& function, bool share_filter) {
  Source& source = TheSource();
  Host own;
  varkel_clip* filter = share_filter ? source.SharedFilter(function) : source.Filter(own.host, function);
  int n = state.thread_index();
  for (auto _ : state) {
    varkel_error error{};
    VideoFrame* frame = varkel_clip_get_frame(filter, n, own.host, &error);
    if (!frame) {
      state.SkipWithError(error.message);
      break;
    }
    frame->Release();
    n += state.threads();
  }
  if (!share_filter) varkel_clip_release(filter);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Registered before main, which Google Benchmark's own runs.
const bool kRegistered = [] {
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"})
    for (const bool share : {false, true})
      benchmark::RegisterBenchmark((std::string(function) + "/1920x1080/" + (share ? "shared" : "own")).c_str(),
                                   ServeFrames, std::string(function), share)
          ->ThreadRange(1, 8)
          ->UseRealTime();
  return true;
}();

}  // namespace
}  // namespace varkel::bench

BENCHMARK_MAIN();
