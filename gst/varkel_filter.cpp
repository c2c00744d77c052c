#include "varkel_filter.h"

#include <gst/video/video.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "caps_transform.h"
#include "field_order_advice.h"
#include "module_location.h"
#include "output_buffer.h"
#include "output_timing.h"
#include "script_error.h"
#include "session.h"

GST_DEBUG_CATEGORY_STATIC(gst_varkel_filter_debug);
#define GST_CAT_DEFAULT gst_varkel_filter_debug

using varkel::ScriptError;
using varkel::gst::BufferTimes;
using varkel::gst::Scaling;
using varkel::gst::Session;
using varkel::gst::SessionError;
using varkel::gst::SessionSettings;

namespace {

constexpr char kDefaultScript[] = "VarkelReduceBy2()";
constexpr char kDefaultMaxCpu[] = "auto";

enum { PROP_0, PROP_SCRIPT, PROP_MAX_CPU, PROP_PLUGIN };

// Set when the element is registered, before its class is made.
std::string& DefaultModule() {
  static std::string path;
  return path;
}

#define VARKEL_RAW_CAPS                                                                     \
  "video/x-raw, format = (string) { I420, YV12 }, width = (int) [ 1, max ], "              \
  "height = (int) [ 1, max ], framerate = (fraction) [ 0/1, max ]"

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(VARKEL_RAW_CAPS ", interlace-mode = (string) { progressive, interleaved, mixed }"));

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(VARKEL_RAW_CAPS ", interlace-mode = (string) progressive"));

}  // namespace

// The C++ side of the element, made in init and deleted in finalize.
struct FilterState {
  // Properties, under the object lock; a new value counts from the next
  // start.
  std::string script = kDefaultScript;
  std::string max_cpu = kDefaultMaxCpu;
  std::string plugin = DefaultModule();

  // Caps queries come from any thread: under the object lock.
  Scaling scaling;

  // The streaming thread's, from start to stop.
  std::shared_ptr<Session> session;
  GstVideoInfo in_info;
  GstVideoInfo out_info;
  bool peer_reads_video_meta = false;
  bool warned_field_order = false;
  // The input caps last refused: the base class tries them again with
  // every buffer, and the user needs to hear it once.
  GstCaps* refused_caps = nullptr;
  GstBuffer* input = nullptr;  // the input whose outputs are being made
  BufferTimes input_times;
  int next_output = 0;
  GstClockTime previous_pts = GST_CLOCK_TIME_NONE;
};

struct _GstVarkelFilter {
  GstBaseTransform parent;
  FilterState* state;
};

G_DEFINE_TYPE(GstVarkelFilter, gst_varkel_filter, GST_TYPE_BASE_TRANSFORM)

namespace {

FilterState& StateOf(gpointer element) { return *GST_VARKEL_FILTER(element)->state; }

void ForgetRefusal(FilterState& state) { gst_clear_caps(&state.refused_caps); }

// Posts a refusal of `incaps` unless it was the last one posted.
bool FirstRefusalOf(FilterState& state, GstCaps* incaps) {
  if (state.refused_caps != nullptr && gst_caps_is_equal(state.refused_caps, incaps)) return false;
  gst_caps_replace(&state.refused_caps, incaps);
  return true;
}

void ReleaseInput(FilterState& state) {
  if (state.input != nullptr) gst_buffer_unref(state.input);
  state.input = nullptr;
  state.next_output = 0;
}

void WarnOnFieldOrder(GstVarkelFilter* self, bool top_field_first, const char* source) {
  FilterState& state = *self->state;
  if (state.warned_field_order || !state.session) return;
  const auto mismatch = varkel::FieldOrderMismatch(state.session->script(), top_field_first);
  if (!mismatch) return;
  state.warned_field_order = true;
  GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("%s", mismatch->c_str()), ("field order from %s", source));
}

// Without a field order in the caps, an interlaced buffer's flags give it.
std::optional<bool> BufferTopFieldFirst(const GstVideoInfo& info, GstBuffer* buffer) {
  const GstVideoInterlaceMode mode = GST_VIDEO_INFO_INTERLACE_MODE(&info);
  if (mode == GST_VIDEO_INTERLACE_MODE_PROGRESSIVE || varkel::gst::CapsTopFieldFirst(info)) return std::nullopt;
  const bool interlaced = mode == GST_VIDEO_INTERLACE_MODE_INTERLEAVED ||
                          GST_BUFFER_FLAG_IS_SET(buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED);
  if (!interlaced) return std::nullopt;
  return GST_BUFFER_FLAG_IS_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF) != 0;
}

BufferTimes TimesOfInput(FilterState& state, GstBuffer* input) {
  BufferTimes times;
  times.pts = GST_BUFFER_PTS(input);
  times.dts = GST_BUFFER_DTS(input);
  times.duration = varkel::gst::InputDuration(input, GST_VIDEO_INFO_FPS_N(&state.in_info),
                                              GST_VIDEO_INFO_FPS_D(&state.in_info), state.previous_pts);
  times.offset = GST_BUFFER_OFFSET(input);
  return times;
}

void StampOutput(GstBaseTransform* trans, GstBuffer* input, GstBuffer* output, const BufferTimes& input_times,
                 int index, int count, bool first) {
  GstBaseTransformClass* klass = GST_BASE_TRANSFORM_GET_CLASS(trans);
  if (klass->copy_metadata) klass->copy_metadata(trans, input, output);
  const BufferTimes times = varkel::gst::OutputTimes(input_times, index, count);
  GST_BUFFER_PTS(output) = times.pts;
  GST_BUFFER_DTS(output) = times.dts;
  GST_BUFFER_DURATION(output) = times.duration;
  GST_BUFFER_OFFSET(output) = times.offset;
  GST_BUFFER_OFFSET_END(output) = times.offset_end;
  // Each output frame is progressive, and only the first continues after a
  // discontinuity.
  GST_BUFFER_FLAG_UNSET(output, GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF |
                                    GST_VIDEO_BUFFER_FLAG_RFF | GST_VIDEO_BUFFER_FLAG_ONEFIELD);
  if (!first) GST_BUFFER_FLAG_UNSET(output, GST_BUFFER_FLAG_DISCONT | GST_BUFFER_FLAG_RESYNC);
}

SessionSettings SettingsOf(GstVarkelFilter* self) {
  SessionSettings settings;
  GST_OBJECT_LOCK(self);
  settings.script = self->state->script;
  settings.max_cpu = self->state->max_cpu;
  settings.plugin = self->state->plugin.empty() ? DefaultModule() : self->state->plugin;
  GST_OBJECT_UNLOCK(self);
  return settings;
}

// ---------------------------------------------------------------------------
// GstBaseTransform virtuals.

gboolean Start(GstBaseTransform* trans) {
  auto* self = GST_VARKEL_FILTER(trans);
  FilterState& state = *self->state;
  const SessionSettings settings = SettingsOf(self);
  try {
    state.session = Session::Open(settings);
  } catch (const SessionError& error) {
    if (error.kind == SessionError::Kind::kModule)
      GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s", error.message.c_str()), ("plugin %s", settings.plugin.c_str()));
    else
      GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", error.message.c_str()),
                        ("script '%s', max-cpu %s", settings.script.c_str(), settings.max_cpu.c_str()));
    return FALSE;
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, CORE, FAILED, ("%s", error.what()), (nullptr));
    return FALSE;
  }
  const Scaling& scaling = state.session->scaling();
  GST_OBJECT_LOCK(self);
  state.scaling = scaling;
  GST_OBJECT_UNLOCK(self);
  GST_INFO_OBJECT(self, "script '%s' from %s: sizes divided by %dx%d, rate times %d/%d%s", settings.script.c_str(),
                  settings.plugin.c_str(), scaling.width_divisor, scaling.height_divisor, scaling.rate_num,
                  scaling.rate_den, scaling.known ? "" : " (unknown: the script refuses a probe clip)");
  return TRUE;
}

gboolean Stop(GstBaseTransform* trans) {
  auto* self = GST_VARKEL_FILTER(trans);
  FilterState& state = *self->state;
  ReleaseInput(state);
  if (state.session) state.session->Close();
  state.session.reset();
  GST_OBJECT_LOCK(self);
  state.scaling = Scaling{};
  GST_OBJECT_UNLOCK(self);
  state.warned_field_order = false;
  ForgetRefusal(state);
  state.peer_reads_video_meta = false;
  state.previous_pts = GST_CLOCK_TIME_NONE;
  return TRUE;
}

GstCaps* TransformCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  GST_OBJECT_LOCK(trans);
  const Scaling scaling = StateOf(trans).scaling;
  GST_OBJECT_UNLOCK(trans);
  GstCaps* result = varkel::gst::TransformCaps(direction, caps, scaling);
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  GST_DEBUG_OBJECT(trans, "%s caps %" GST_PTR_FORMAT " give %" GST_PTR_FORMAT,
                   direction == GST_PAD_SINK ? "sink" : "src", caps, result);
  return result;
}

gboolean SetCaps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps) {
  auto* self = GST_VARKEL_FILTER(trans);
  FilterState& state = *self->state;
  ReleaseInput(state);
  GstVideoInfo in_info, out_info;
  if (!gst_video_info_from_caps(&in_info, incaps) || !gst_video_info_from_caps(&out_info, outcaps)) {
    GST_WARNING_OBJECT(self, "caps %" GST_PTR_FORMAT " or %" GST_PTR_FORMAT " describe no video", incaps, outcaps);
    return FALSE;
  }
  if (!state.session) return FALSE;
  try {
    const VideoInfo out = state.session->Configure(in_info);
    if (out.width != GST_VIDEO_INFO_WIDTH(&out_info) || out.height != GST_VIDEO_INFO_HEIGHT(&out_info)) {
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                        ("The script makes %dx%d frames of this input, but the output caps say %dx%d", out.width,
                         out.height, GST_VIDEO_INFO_WIDTH(&out_info), GST_VIDEO_INFO_HEIGHT(&out_info)),
                        ("input %" GST_PTR_FORMAT, incaps));
      return FALSE;
    }
  } catch (const ScriptError& error) {
    if (FirstRefusalOf(state, incaps))
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("%s", error.what()),
                        ("the script '%s' refuses the input %" GST_PTR_FORMAT, SettingsOf(self).script.c_str(),
                         incaps));
    return FALSE;
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, CORE, FAILED, ("%s", error.what()), (nullptr));
    return FALSE;
  }
  ForgetRefusal(state);
  state.in_info = in_info;
  state.out_info = out_info;
  GST_INFO_OBJECT(self, "%dx%d in, %dx%d out, %d output%s per input", GST_VIDEO_INFO_WIDTH(&in_info),
                  GST_VIDEO_INFO_HEIGHT(&in_info), GST_VIDEO_INFO_WIDTH(&out_info), GST_VIDEO_INFO_HEIGHT(&out_info),
                  state.session->outputs_per_input(), state.session->outputs_per_input() == 1 ? "" : "s");
  if (const auto top_first = varkel::gst::CapsTopFieldFirst(in_info)) WarnOnFieldOrder(self, *top_first, "the caps");
  return TRUE;
}

gboolean DecideAllocation(GstBaseTransform* trans, GstQuery* query) {
  StateOf(trans).peer_reads_video_meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return GST_BASE_TRANSFORM_CLASS(gst_varkel_filter_parent_class)->decide_allocation(trans, query);
}

// Input planes are read where the video meta says they are. A filter
// keeps its latest source frame until its next request, so one input
// buffer stays held beyond the one in hand.
gboolean ProposeAllocation(GstBaseTransform* trans, GstQuery*, GstQuery* query) {
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  GstCaps* caps = nullptr;
  gst_query_parse_allocation(query, &caps, nullptr);
  GstVideoInfo info;
  if (caps != nullptr && gst_video_info_from_caps(&info, caps) && gst_query_get_n_allocation_pools(query) == 0)
    gst_query_add_allocation_pool(query, nullptr, guint(GST_VIDEO_INFO_SIZE(&info)), 1, 0);
  GST_DEBUG_OBJECT(trans, "proposed %" GST_PTR_FORMAT, query);
  return TRUE;
}

GstFlowReturn SubmitInputBuffer(GstBaseTransform* trans, gboolean is_discont, GstBuffer* input) {
  // What an interrupted push left of the previous input.
  ReleaseInput(StateOf(trans));
  return GST_BASE_TRANSFORM_CLASS(gst_varkel_filter_parent_class)->submit_input_buffer(trans, is_discont, input);
}

GstFlowReturn TakeInput(GstVarkelFilter* self, GstBuffer* input) {
  FilterState& state = *self->state;
  state.input = input;
  state.next_output = 0;
  state.input_times = TimesOfInput(state, input);
  state.previous_pts = GST_BUFFER_PTS(input);
  if (const auto top_first = BufferTopFieldFirst(state.in_info, input))
    WarnOnFieldOrder(self, *top_first, "the buffer flags");
  try {
    state.session->Present(input);
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", error.what()), (nullptr));
    ReleaseInput(state);
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

// One output per call; the base class calls again until none is left.
GstFlowReturn GenerateOutput(GstBaseTransform* trans, GstBuffer** outbuf) {
  auto* self = GST_VARKEL_FILTER(trans);
  FilterState& state = *self->state;
  *outbuf = nullptr;
  if (state.input == nullptr) {
    GstBuffer* input = trans->queued_buf;
    trans->queued_buf = nullptr;
    if (input == nullptr) return GST_FLOW_OK;
    if (!state.session) {
      gst_buffer_unref(input);
      return GST_FLOW_NOT_NEGOTIATED;
    }
    if (const GstFlowReturn ret = TakeInput(self, input); ret != GST_FLOW_OK) return ret;
  }
  const int count = state.session->outputs_per_input();
  const int step = state.next_output++;
  // Played backwards, the later fields of an input go first.
  const int index = trans->segment.rate < 0 ? count - 1 - step : step;
  GstFlowReturn ret = GST_FLOW_OK;
  try {
    const PVideoFrame frame = state.session->Serve(index);
    GstBufferPool* pool = gst_base_transform_get_buffer_pool(trans);
    ret = varkel::gst::MakeOutputBuffer(*state.session, frame, state.out_info, state.peer_reads_video_meta, pool,
                                        outbuf);
    if (pool != nullptr) gst_object_unref(pool);
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", error.what()), ("output %d of %d", index, count));
    ret = GST_FLOW_ERROR;
  }
  if (ret == GST_FLOW_OK) StampOutput(trans, state.input, *outbuf, state.input_times, index, count, step == 0);
  if (ret != GST_FLOW_OK || state.next_output >= count) ReleaseInput(state);
  return ret;
}

// The base class takes an element without a transform function for one
// that works in place; this one makes its outputs in GenerateOutput, and
// the base class calls this only from the generate_output it replaces.
GstFlowReturn Transform(GstBaseTransform* trans, GstBuffer*, GstBuffer*) {
  GST_ERROR_OBJECT(trans, "outputs are made in generate_output");
  return GST_FLOW_NOT_SUPPORTED;
}

gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
  FilterState& state = StateOf(trans);
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    ReleaseInput(state);
    state.previous_pts = GST_CLOCK_TIME_NONE;
    try {
      if (state.session) state.session->Restart();
    } catch (const std::exception& error) {
      GST_WARNING_OBJECT(trans, "cannot rebuild the chain after a flush: %s", error.what());
    }
  }
  return GST_BASE_TRANSFORM_CLASS(gst_varkel_filter_parent_class)->sink_event(trans, event);
}

// ---------------------------------------------------------------------------
// GObject.

void SetString(GstVarkelFilter* self, std::string& field, const GValue* value) {
  const gchar* text = g_value_get_string(value);
  GST_OBJECT_LOCK(self);
  field = text ? text : "";
  GST_OBJECT_UNLOCK(self);
}

void GetString(GstVarkelFilter* self, const std::string& field, GValue* value) {
  GST_OBJECT_LOCK(self);
  g_value_set_string(value, field.c_str());
  GST_OBJECT_UNLOCK(self);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = GST_VARKEL_FILTER(object);
  switch (id) {
    case PROP_SCRIPT: SetString(self, self->state->script, value); break;
    case PROP_MAX_CPU: SetString(self, self->state->max_cpu, value); break;
    case PROP_PLUGIN: SetString(self, self->state->plugin, value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = GST_VARKEL_FILTER(object);
  switch (id) {
    case PROP_SCRIPT: GetString(self, self->state->script, value); break;
    case PROP_MAX_CPU: GetString(self, self->state->max_cpu, value); break;
    case PROP_PLUGIN: GetString(self, self->state->plugin, value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

void Finalize(GObject* object) {
  auto* self = GST_VARKEL_FILTER(object);
  ReleaseInput(*self->state);
  ForgetRefusal(*self->state);
  delete self->state;
  self->state = nullptr;
  G_OBJECT_CLASS(gst_varkel_filter_parent_class)->finalize(object);
}

constexpr auto kPropertyFlags =
    GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);

}  // namespace

static void gst_varkel_filter_class_init(GstVarkelFilterClass* klass) {
  GST_DEBUG_CATEGORY_INIT(gst_varkel_filter_debug, "varkelfilter", 0, "Varkel field-aware reduction");
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;

  g_object_class_install_property(
      object_class, PROP_SCRIPT,
      g_param_spec_string("script", "Script",
                          "The chain of Varkel functions to apply, as `varkel run` takes it: "
                          "VarkelReduceBy2(), VarkelSelectTopFields(), VarkelReduceBy2At60(1) (top field first) "
                          "or VarkelReduceBy2At60(0), or calls joined with '.'",
                          kDefaultScript, kPropertyFlags));
  g_object_class_install_property(
      object_class, PROP_MAX_CPU,
      g_param_spec_string("max-cpu", "Maximum CPU level",
                          "Caps the instruction sets the kernels may use: auto, avx2, sse2 or none "
                          "(with none the functions refuse to run), as `varkel run --max-cpu`",
                          kDefaultMaxCpu, kPropertyFlags));
  g_object_class_install_property(
      object_class, PROP_PLUGIN,
      g_param_spec_string("plugin", "Plugin module",
                          "Path of the Varkel plugin module to load; the default is the installed one beside this "
                          "GStreamer plugin, or the build tree's",
                          DefaultModule().c_str(), kPropertyFlags));

  gst_element_class_set_static_metadata(
      element_class, "Varkel field-aware reduction", "Filter/Converter/Video/Scaler/Deinterlace",
      "Shrinks interlaced I420 or YV12 video by two while keeping its fields apart, with the functions of the "
      "Varkel plugin module",
      "Varkel developers");
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);

  trans_class->start = Start;
  trans_class->stop = Stop;
  trans_class->transform_caps = TransformCaps;
  trans_class->set_caps = SetCaps;
  trans_class->decide_allocation = DecideAllocation;
  trans_class->propose_allocation = ProposeAllocation;
  trans_class->submit_input_buffer = SubmitInputBuffer;
  trans_class->generate_output = GenerateOutput;
  trans_class->transform = Transform;
  trans_class->sink_event = SinkEvent;
  trans_class->passthrough_on_same_caps = FALSE;
}

static void gst_varkel_filter_init(GstVarkelFilter* self) {
  self->state = new FilterState();
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), TRUE);
}

gboolean gst_varkel_filter_register(GstPlugin* plugin) {
  const gchar* file = plugin != nullptr ? gst_plugin_get_filename(plugin) : nullptr;
  DefaultModule() = varkel::gst::DefaultModulePath(file != nullptr ? file : "");
  return gst_element_register(plugin, "varkelfilter", GST_RANK_NONE, GST_TYPE_VARKEL_FILTER);
}
