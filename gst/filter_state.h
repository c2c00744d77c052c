// The C++ side of varkelfilter, made in init and deleted in finalize, and
// the rules that keep it sound across the threads that reach it:
//
// - The settings in force (script, max-cpu, plugin, mode, and the
//   deprecated mode nick not yet posted), whether the element has started,
//   the change waiting for the streaming thread, and the mode and scaling
//   the caps are negotiated with: under the object lock. The application
//   sets properties from any thread, and caps queries come from any
//   thread.
// - A change of the settings, from the value it starts from to the value
//   it leaves in force, under `changes` as well, which start and stop take
//   too: changes follow one another, each checked against the stream on
//   top of the one before, so that none is lost and none is seen before it
//   is checked.
// - The negotiated mode and scaling change on the streaming thread alone,
//   at a frame boundary, as it takes up a pending change: the caps it
//   negotiates and the caps it sets are of the same mode and script.
// - Everything else: the streaming thread's alone, from start to stop,
//   without a lock. start, stop, set_caps, the allocation queries, the
//   sink events and the making of outputs all run with no other streaming
//   call at the same time.
//
// Nothing that loads a module, opens or configures a session, posts a bus
// message or asks for renegotiation runs under the object lock: each takes
// locks of its own, and a session may take long to open.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gst/caps_transform.h"
#include "gst/output_timing.h"
#include "gst/session.h"

GST_DEBUG_CATEGORY_EXTERN(gst_varkel_filter_debug);

namespace varkel::gst {

inline constexpr char kDefaultScript[] = "VarkelReduceBy2()";

// The level number of max-cpu=auto: its place in CpuLevels().
inline constexpr int kCpuAuto = 0;

// The plugin module the element loads when its plugin property is empty:
// set when the element is registered, before its class is made.
std::string& DefaultModule();

// Messages quote scripts and paths as the user gave them, and a bus
// message is read as UTF-8.
std::string Utf8(const std::string& text);

// What the properties say.
struct Settings {
  std::string script = kDefaultScript;
  int max_cpu = kCpuAuto;
  std::string plugin = DefaultModule();
  Mode mode = Mode::kAuto;
};

// A change checked and in force, for the streaming thread to take up at
// its next input: a session of the new settings (none when only a mode
// that passes the stream through changed), and the mode.
struct PendingChange {
  std::shared_ptr<Session> session;
  Mode mode = Mode::kAuto;
};

struct FilterState {
  std::mutex changes;

  // Under the object lock.
  Settings settings;
  // The deprecated nick given for the mode, until the bus has heard of it.
  std::string deprecated_mode;
  bool started = false;
  std::optional<PendingChange> pending;
  // What the caps are negotiated with: changed by the streaming thread as
  // it takes up a change (or with the settings while stopped).
  Mode negotiated_mode = Mode::kAuto;
  Scaling scaling;

  // The streaming thread's, from start to stop.
  std::shared_ptr<Session> session;
  GstVideoInfo in_info;
  GstVideoInfo out_info;
  bool passthrough = false;
  bool peer_reads_video_meta = false;
  bool warned_field_order = false;
  bool warned_progressive = false;
  // The refusal last posted, with the size it was of: the base class tries
  // the caps again with every buffer, upstream may try them with several
  // aspect ratios, and the user needs to hear it once.
  std::string refusal;
  GstBuffer* input = nullptr;  // the input whose outputs are being made
  BufferTimes input_times;
  int next_output = 0;
  bool pushed_of_input = false;
  GstClockTime previous_pts = GST_CLOCK_TIME_NONE;
  GstClockTime last_duration = GST_CLOCK_TIME_NONE;  // of the last output that had one
};

}  // namespace varkel::gst
