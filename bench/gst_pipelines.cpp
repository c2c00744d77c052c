// varkelfilter against the pipelines a GStreamer user would build for the
// same jobs, as ratios from one run.
//
// Every pipeline starts at an appsrc fed from a ring of distinct 1080i
// frames held in memory (larger than the last-level cache, so frames come
// from memory as a capture's do) and ends at a fakesink; the time from the
// first buffer to end of stream is measured, so pipeline set-up is left
// out. Each pipeline runs once to warm up, then --runs times; the median
// is reported as source frames per second. The element is loaded from
// GST_PLUGIN_PATH like any other.
//
//   varkel_gst_bench [--frames N] [--runs N] [--filter TEXT]
//
// --filter runs only the pipelines whose name holds TEXT.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRingFrames = 24;  // about 75 MB

constexpr char kInputCaps[] =
    "video/x-raw,format=I420,width=1920,height=1080,framerate=30000/1001,pixel-aspect-ratio=1/1,"
    "interlace-mode=interleaved,field-order=top-field-first";

struct Pipeline {
  const char* name;
  const char* elements;  // between the appsrc and the fakesink
};

struct Job {
  const char* title;
  std::vector<Pipeline> pipelines;  // varkelfilter first, then the peers
};

const std::vector<Job> kJobs = {
    {"half size from the top field (VarkelReduceBy2)",
     {{"varkelfilter script=VarkelReduceBy2()", "varkelfilter script=VarkelReduceBy2()"},
      {"videoscale (mixes the fields)", "videoscale ! video/x-raw,width=960,height=540"},
      {"videoscale method=nearest-neighbour", "videoscale method=nearest-neighbour ! video/x-raw,width=960,height=540"},
      {"deinterlace method=linear fields=top ! videoscale",
       "deinterlace method=linear fields=top ! videoscale ! video/x-raw,width=960,height=540"}}},
    {"top field at full width (VarkelSelectTopFields)",
     {{"varkelfilter script=VarkelSelectTopFields()", "varkelfilter script=VarkelSelectTopFields()"},
      {"videoscale (mixes the fields)", "videoscale ! video/x-raw,width=1920,height=540"},
      {"videoscale method=nearest-neighbour",
       "videoscale method=nearest-neighbour ! video/x-raw,width=1920,height=540"},
      {"deinterlace method=linear fields=top ! videoscale",
       "deinterlace method=linear fields=top ! videoscale ! video/x-raw,width=1920,height=540"}}},
    {"every field a half-size frame, double rate (VarkelReduceBy2At60)",
     {{"varkelfilter script=VarkelReduceBy2At60(1)", "varkelfilter script=VarkelReduceBy2At60(1)"},
      {"deinterlace method=linear ! videoscale",
       "deinterlace method=linear fields=all ! videoscale ! video/x-raw,width=960,height=540"},
      {"deinterlace method=scalerbob ! videoscale",
       "deinterlace method=scalerbob fields=all ! videoscale ! video/x-raw,width=960,height=540"}}},
};

std::vector<GstBuffer*> MakeRing() {
  const size_t bytes = size_t(kWidth) * kHeight * 3 / 2;
  std::mt19937 random(7);
  std::vector<GstBuffer*> ring;
  std::vector<uint32_t> frame((bytes + 3) / 4);
  for (int n = 0; n < kRingFrames; ++n) {
    for (auto& word : frame) word = random();
    ring.push_back(gst_buffer_new_memdup(frame.data(), bytes));
  }
  return ring;
}

// Seconds from the first buffer to end of stream, or nullopt on an error.
std::optional<double> RunOnce(const Pipeline& pipeline, const std::vector<GstBuffer*>& ring, int frames,
                              std::string* error) {
  const std::string description = std::string("appsrc name=src format=time block=true max-buffers=4 caps=\"") +
                                  kInputCaps + "\" ! " + pipeline.elements + " ! fakesink sync=false";
  GError* parse_error = nullptr;
  GstElement* bin = gst_parse_launch(description.c_str(), &parse_error);
  if (bin == nullptr || parse_error != nullptr) {
    *error = parse_error ? parse_error->message : "cannot build the pipeline";
    if (parse_error) g_error_free(parse_error);
    if (bin) gst_object_unref(bin);
    return std::nullopt;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(bin), "src");
  gst_element_set_state(bin, GST_STATE_PLAYING);
  const GstClockTime period = gst_util_uint64_scale_int(GST_SECOND, 1001, 30000);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < frames; ++n) {
    // A shallow copy: the ring's memory, timestamps of its own.
    GstBuffer* buffer = gst_buffer_copy(ring[size_t(n) % ring.size()]);
    GST_BUFFER_PTS(buffer) = GstClockTime(n) * period;
    GST_BUFFER_DURATION(buffer) = period;
    GstFlowReturn ret = GST_FLOW_OK;
    g_signal_emit_by_name(src, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
    if (ret != GST_FLOW_OK) break;
  }
  GstFlowReturn ret = GST_FLOW_OK;
  g_signal_emit_by_name(src, "end-of-stream", &ret);
  GstBus* bus = gst_element_get_bus(bin);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::optional<double> result = seconds;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* failure = nullptr;
    gst_message_parse_error(message, &failure, nullptr);
    *error = failure->message;
    g_error_free(failure);
    result.reset();
  }
  gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(bin);
  return result;
}

// Median source frames per second of `runs` runs after one to warm up.
std::optional<double> FramesPerSecond(const Pipeline& pipeline, const std::vector<GstBuffer*>& ring, int frames,
                                      int runs, std::string* error) {
  std::vector<double> times;
  for (int i = 0; i <= runs; ++i) {
    const auto seconds = RunOnce(pipeline, ring, frames, error);
    if (!seconds) return std::nullopt;
    if (i > 0) times.push_back(*seconds);
  }
  std::sort(times.begin(), times.end());
  return frames / times[times.size() / 2];
}

const char* Option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

int IntOption(int argc, char** argv, const char* name, int fallback) {
  const char* value = Option(argc, argv, name);
  return value ? std::max(1, std::atoi(value)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const int frames = IntOption(argc, argv, "--frames", 300);
  const int runs = IntOption(argc, argv, "--runs", 5);
  const std::string filter = Option(argc, argv, "--filter") ? Option(argc, argv, "--filter") : "";
  auto wanted = [&](const Pipeline& p) { return std::string(p.name).find(filter) != std::string::npos; };
  if (gst_element_factory_find("varkelfilter") == nullptr) {
    std::printf("GStreamer pipelines: skipped, varkelfilter is not on GST_PLUGIN_PATH\n");
    return 0;
  }
  const std::vector<GstBuffer*> ring = MakeRing();
  std::printf("GStreamer pipelines: %d frames of 1920x1080 I420, top field first, from memory to fakesink; "
              "median of %d runs, source frames/s\n",
              frames, runs);
  std::string error;
  const Pipeline baseline{"appsrc ! fakesink alone", "identity"};
  const auto floor = FramesPerSecond(baseline, ring, frames, runs, &error);
  std::printf("  %-58s %9.0f\n", baseline.name, floor.value_or(0));
  for (const Job& job : kJobs) {
    std::printf("%s\n", job.title);
    std::optional<double> ours;
    for (const Pipeline& pipeline : job.pipelines) {
      if (!wanted(pipeline)) continue;
      const auto fps = FramesPerSecond(pipeline, ring, frames, runs, &error);
      if (!fps) {
        std::printf("  %-58s failed: %s\n", pipeline.name, error.c_str());
        continue;
      }
      if (!ours) {
        ours = fps;
        std::printf("  %-58s %9.0f\n", pipeline.name, *fps);
      } else {
        std::printf("  %-58s %9.0f   varkelfilter is %.1fx faster\n", pipeline.name, *fps, *ours / *fps);
      }
    }
  }
  for (GstBuffer* buffer : ring) gst_buffer_unref(buffer);
  return 0;
}
