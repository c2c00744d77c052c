/*
 * Runs a script session inside a GstBaseTransform, turning each processed input picture into a
 * fixed number of candidate outputs, handed out one per call. Start opens the session and copies
 * its scaling, from which TransformCaps answers caps queries; SetCaps then configures the session
 * for the agreed input or chooses passthrough. For each buffer SubmitInputBuffer clears leftovers
 * and takes up changed settings, and GenerateOutput presents the buffer and serves its outputs in
 * turn. These steps share one FilterState, where the object lock guards the copies that caps
 * queries and property calls also touch. Where the `changes` mutex is needed too, it is locked
 * first.
 */
#include "gst/varkel_filter.h"

#include <gst/video/video.h>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filters/functions.h"
#include "gst/caps_transform.h"
#include "gst/filter_state.h"
#include "gst/input_format.h"
#include "gst/module_location.h"
#include "gst/output_buffer.h"
#include "gst/output_timing.h"
#include "gst/session.h"
#include "gst/settings.h"
#include "kernels/isa.h"
#include "runtime/field_order_advice.h"
#include "runtime/script_error.h"

// GST_CAT_DEFAULT sends this file's log macros to this category, which
// gst_varkel_filter_class_init must initialise before anything logs to it.
GST_DEBUG_CATEGORY(gst_varkel_filter_debug);
#define GST_CAT_DEFAULT gst_varkel_filter_debug

using varkel::FieldOrderParameter;
using varkel::FunctionDescriptor;
using varkel::Functions;
using varkel::ScriptError;
using varkel::gst::ChangeKind;
using varkel::gst::ChangeSettings;
using varkel::gst::DefaultModule;
using varkel::gst::FilterState;
using varkel::gst::kCpuAuto;
using varkel::gst::kDefaultScript;
using varkel::gst::Mode;
using varkel::gst::NegotiatedModeOf;
using varkel::gst::OpenSession;
using varkel::gst::Scaling;
using varkel::gst::SessionSettings;
using varkel::gst::SettingsOf;
using varkel::gst::StampOutput;
using varkel::gst::TakeUpPendingChange;
using varkel::gst::TimesOfInput;
using varkel::gst::TimesOfOutput;
using varkel::gst::Utf8;

namespace {

// GObject numbers properties from 1, so PROP_0 only fills the invalid id 0.
enum { PROP_0, PROP_SCRIPT, PROP_MAX_CPU, PROP_PLUGIN, PROP_MODE };

// What gst-inspect says of each level of CpuLevels(), in its order.
constexpr const char* kLevelDescriptions[] = {
    "Every instruction set the processor has",
    "None: the functions refuse to run",
    "Integer SSE alone, on MMX registers",
    "Up to SSE2",
    "Up to AVX2",
    "NEON",
};

// The levels of `varkel run --max-cpu` this build has kernels for; each
// nick is the level's name, each number its place among all levels, the
// same across builds.
GType MaxCpuType() {
  // g_once_init_enter lets one thread register the type while others wait for g_once_init_leave,
  // so the name is registered once however many threads ask first.
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    // GLib keeps the pointer to this table instead of copying it, so the vector is static and must
    // not be changed once its data() has been registered.
    static const std::vector<GEnumValue> values = [] {
      std::vector<GEnumValue> listed;
      const auto levels = varkel::CpuLevels();
      static_assert(std::size(kLevelDescriptions) == 6, "a description for every level");
      // Descriptions are paired with levels by index, so both lists must keep one order. Levels
      // without kernels are skipped but still counted: if only levels 0, 1 and 5 are native, the
      // enum holds the values 0, 1 and 5, not 0, 1 and 2.
      for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i].native) listed.push_back({gint(i), kLevelDescriptions[i], levels[i].name});
      // GLib finds the end of the table by an entry with null names.
      listed.push_back({0, nullptr, nullptr});
      return listed;
    }();
    g_once_init_leave(&type, g_enum_register_static("GstVarkelMaxCpu", values.data()));
  }
  return GType(type);
}

// The values and nicks of GStreamer's deinterlace, where they mean the
// same, and in its numbers. `all` is the earlier name of `interlaced`,
// taken for one more release with a warning.
constexpr int kModeAllDeprecated = 4;

// The deprecated value stays registered so that the nick `all` still parses. SetMode turns it into
// kInterlaced before storing it, so the property then reads back as `interlaced`.
GType ModeType() {
  static gsize type = 0;
  // Static for the same reason as the CPU levels: GLib goes on reading this array after
  // registration.
  static const GEnumValue kValues[] = {
      {int(Mode::kAuto), "Interleaved and mixed input is processed; progressive input passes through untouched",
       "auto"},
      {int(Mode::kInterlaced), "All input is processed, progressive input too", "interlaced"},
      {int(Mode::kDisabled), "Nothing is processed: all input passes through untouched", "disabled"},
      {int(Mode::kInterleaved), "Interleaved input alone is processed; mixed and progressive input pass through",
       "interleaved"},
      {kModeAllDeprecated, "Deprecated name of interlaced, taken until the next release", "all"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstVarkelMode", kValues));
  return GType(type);
}

// Both pads carry every format the element takes in and every interlace
// mode: what the mode passes through (progressive, mixed, or with
// mode=disabled interleaved input too) leaves as it came. Processed output
// is progressive 8-bit 4:2:0 (caps_transform.h).
GstPadTemplate* NewPadTemplate(const char* name, GstPadDirection direction) {
  // A frame rate of 0/1 is how GStreamer marks a variable rate, so the range starts there to let
  // such streams in.
  const std::string caps = "video/x-raw, format = (string) { " + varkel::gst::TakenFormats() +
                           " }, width = (int) [ 1, max ], height = (int) [ 1, max ], "
                           "framerate = (fraction) [ 0/1, max ], "
                           "interlace-mode = (string) { progressive, interleaved, mixed }";
  // The template takes its own reference to the caps, so the one from parsing is given back here.
  GstCaps* parsed = gst_caps_from_string(caps.c_str());
  GstPadTemplate* templ = gst_pad_template_new(name, direction, GST_PAD_ALWAYS, parsed);
  gst_caps_unref(parsed);
  return templ;
}

}  // namespace

// GObject hands out zeroed memory and runs no C++ constructors, so the C++ state lives behind a
// pointer: made in gst_varkel_filter_init, deleted in Finalize.
struct _GstVarkelFilter {
  GstBaseTransform parent;
  FilterState* state;  // see filter_state.h for who may touch what, and when
};

// Also defines gst_varkel_filter_parent_class, through which the overrides below chain up, and
// expects the class_init and init functions under these exact names.
G_DEFINE_TYPE(GstVarkelFilter, gst_varkel_filter, GST_TYPE_BASE_TRANSFORM)

namespace {

// Valid from gst_varkel_filter_init until Finalize, which sets the pointer to null.
FilterState& StateOf(gpointer element) { return *GST_VARKEL_FILTER(element)->state; }

// With the key gone, the next refusal counts as new and is posted even if it repeats the last one.
void ForgetRefusal(FilterState& state) { state.refusal.clear(); }

// True unless this refusal of an input of this size was the last posted.
bool FirstRefusalOf(FilterState& state, const GstVideoInfo& info, const std::string& message) {
  // The key joins size and message, as in "720x576 <message>", so the same message for another
  // size is posted again. Just the latest key is kept: refusals A, B, A in turn are posted three
  // times.
  const std::string key = std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "x" +
                          std::to_string(GST_VIDEO_INFO_HEIGHT(&info)) + " " + message;
  if (state.refusal == key) return false;
  state.refusal = key;
  return true;
}

// Drops the reference taken in TakeInput and rewinds the output counter. A null input is what
// makes GenerateOutput fetch the next queued buffer, and calling this with nothing held is
// harmless.
void ReleaseInput(FilterState& state) {
  if (state.input != nullptr) gst_buffer_unref(state.input);
  state.input = nullptr;
  state.next_output = 0;
  state.pushed_of_input = false;
}

constexpr char kModeAllWarning[] =
    "mode=all is deprecated and will be refused in the next release: mode=interlaced processes all input, as in "
    "deinterlace";

// Once per deprecated setting, when there is a bus to hear it.
void PostDeprecatedMode(GstVarkelFilter* self) {
  // The flag is read and cleared under one lock, so two threads cannot both post. The message goes
  // out after the unlock because posting takes the object lock itself, and that lock is not
  // recursive.
  GST_OBJECT_LOCK(self);
  const bool due = !self->state->deprecated_mode.empty();
  self->state->deprecated_mode.clear();
  GST_OBJECT_UNLOCK(self);
  if (due) GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("%s", kModeAllWarning), (nullptr));
}

void WarnOnFieldOrder(GstVarkelFilter* self, bool top_field_first, const char* source) {
  FilterState& state = *self->state;
  // At most one mismatch is reported until Stop clears the flag. A field order that matches leaves
  // the flag alone, so a later buffer with the wrong order is still reported.
  if (state.warned_field_order || !state.session) return;
  const auto mismatch = varkel::FieldOrderMismatch(state.session->script(), top_field_first);
  if (!mismatch) return;
  state.warned_field_order = true;
  GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("%s", Utf8(*mismatch).c_str()), ("field order from %s", source));
}

// Without a field order in the caps, an interlaced buffer's flags give it.
std::optional<bool> BufferTopFieldFirst(const GstVideoInfo& info, GstBuffer* buffer) {
  // No answer comes back for progressive streams, or when the caps already state the order, since
  // SetCaps has then checked it once for the whole stream.
  const GstVideoInterlaceMode mode = GST_VIDEO_INFO_INTERLACE_MODE(&info);
  if (mode == GST_VIDEO_INTERLACE_MODE_PROGRESSIVE || varkel::gst::CapsTopFieldFirst(info)) return std::nullopt;
  // Interleaved caps vouch for every buffer; in a mixed stream each buffer has to carry the
  // interlaced flag itself.
  const bool interlaced = mode == GST_VIDEO_INTERLACE_MODE_INTERLEAVED ||
                          GST_BUFFER_FLAG_IS_SET(buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED);
  if (!interlaced) return std::nullopt;
  // For an interlaced buffer a missing TFF flag means bottom field first, so this gives false and
  // not "unknown".
  return GST_BUFFER_FLAG_IS_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF) != 0;
}

// ---------------------------------------------------------------------------
// GstBaseTransform virtuals.

gboolean Start(GstBaseTransform* trans) {
  auto* self = GST_VARKEL_FILTER(trans);
  FilterState& state = *self->state;
  // No change slips in between the settings read and the start.
  std::unique_lock changes(state.changes);
  const SessionSettings settings = SettingsOf(trans, state);
  // If this fails, `started` is left unset and the scaling copy untouched.
  state.session = OpenSession(trans, settings, false);
  if (!state.session) return FALSE;
  const Scaling& scaling = state.session->scaling();
  // TransformCaps may run on another thread, so it reads this copy under the object lock and never
  // reaches into the session.
  GST_OBJECT_LOCK(self);
  state.scaling = scaling;
  state.negotiated_mode = state.settings.mode;
  // The settings just read already contain any change made before the start, so nothing is left to
  // take up.
  state.pending.reset();
  state.started = true;
  GST_OBJECT_UNLOCK(self);
  // Released before posting: a bus sync handler runs in this thread and may set a property, which
  // would wait for this mutex.
  changes.unlock();
  PostDeprecatedMode(self);
  GST_INFO_OBJECT(self, "script '%s' from %s: sizes divided by %dx%d, rate times %d/%d%s", settings.script.c_str(),
                  settings.plugin.c_str(), scaling.width_divisor, scaling.height_divisor, scaling.rate_num,
                  scaling.rate_den, scaling.known ? "" : " (unknown: the script refuses a probe clip)");
  return TRUE;
}

gboolean Stop(GstBaseTransform* trans) {
  auto* self = GST_VARKEL_FILTER(trans);
  FilterState& state = *self->state;
  // Outputs still due from the held input are dropped, and its reference is returned before the
  // session that was reading it closes.
  ReleaseInput(state);
  if (state.session) state.session->Close();
  state.session.reset();
  {
    // Locked in the same order as in Start, the mutex first and then the object lock; the reverse
    // order in one place could deadlock with the other.
    std::lock_guard changes(state.changes);
    GST_OBJECT_LOCK(self);
    state.scaling = Scaling{};
    state.started = false;
    state.pending.reset();
    // With no stream negotiated, the mode used for caps falls back to the one set by property.
    state.negotiated_mode = state.settings.mode;
    GST_OBJECT_UNLOCK(self);
  }
  // The warning flags and timing memory last for one run, so a restarted element warns afresh and
  // does not measure its first input against the old stream.
  state.warned_field_order = false;
  state.warned_progressive = false;
  ForgetRefusal(state);
  state.peer_reads_video_meta = false;
  state.passthrough = false;
  state.previous_pts = GST_CLOCK_TIME_NONE;
  state.last_duration = GST_CLOCK_TIME_NONE;
  return TRUE;
}

GstCaps* TransformCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  // Scaling and mode are copied in one locked section so that they belong together, and the lock
  // is free again before the caps work begins.
  GST_OBJECT_LOCK(trans);
  const Scaling scaling = StateOf(trans).scaling;
  const Mode mode = StateOf(trans).negotiated_mode;
  GST_OBJECT_UNLOCK(trans);
  // Anything on one side is what the pad takes, and that maps to the sizes
  // the script takes on the other.
  GstCaps* templ = gst_caps_is_any(caps) ? gst_pad_get_pad_template_caps(direction == GST_PAD_SINK
                                                                             ? GST_BASE_TRANSFORM_SINK_PAD(trans)
                                                                             : GST_BASE_TRANSFORM_SRC_PAD(trans))
                                         : nullptr;
  GstCaps* result = varkel::gst::TransformCaps(direction, templ ? templ : caps, scaling, mode);
  if (templ != nullptr) gst_caps_unref(templ);
  if (filter != nullptr) {
    // Intersecting with the filter first keeps the caller's order of preference. The intersection
    // is a new object, so the unfiltered result has to be released.
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  GST_DEBUG_OBJECT(trans, "%s caps %" GST_PTR_FORMAT " give %" GST_PTR_FORMAT,
                   direction == GST_PAD_SINK ? "sink" : "src", caps, result);
  // The caller owns the returned caps.
  return result;
}

gboolean SetCaps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps) {
  auto* self = GST_VARKEL_FILTER(trans);
  FilterState& state = *self->state;
  // An input still held was described by the old caps, so its remaining outputs cannot be made
  // under the new ones.
  ReleaseInput(state);
  state.last_duration = GST_CLOCK_TIME_NONE;
  GstVideoInfo in_info, out_info;
  if (!gst_video_info_from_caps(&in_info, incaps) || !gst_video_info_from_caps(&out_info, outcaps)) {
    GST_WARNING_OBJECT(self, "caps %" GST_PTR_FORMAT " or %" GST_PTR_FORMAT " describe no video", incaps, outcaps);
    return FALSE;
  }
  const Mode mode = NegotiatedModeOf(trans, state);
  const GstVideoInterlaceMode interlace = GST_VIDEO_INFO_INTERLACE_MODE(&in_info);
  state.passthrough = varkel::gst::PassesThrough(mode, interlace);
  // Set on each negotiation, in both directions, so a stream that turns from progressive to
  // interleaved leaves passthrough again.
  gst_base_transform_set_passthrough(trans, state.passthrough);
  // Returns before the session is looked at: passthrough neither needs one nor configures it, so a
  // script that would refuse this input does not stop the stream.
  if (state.passthrough) {
    ForgetRefusal(state);
    state.in_info = in_info;
    state.out_info = out_info;
    GST_INFO_OBJECT(self, "%s input passes through", gst_video_interlace_mode_to_string(interlace));
    return TRUE;
  }
  if (!state.session) return FALSE;
  try {
    // The output caps were worked out from the scaling alone; here the session says what it really
    // makes of this input. If it makes 360x288 and the caps say 360x240, negotiation fails now
    // instead of frames going out in the wrong size.
    const VideoInfo out = state.session->Configure(in_info);
    if (out.width != GST_VIDEO_INFO_WIDTH(&out_info) || out.height != GST_VIDEO_INFO_HEIGHT(&out_info)) {
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                        ("The script makes %dx%d frames of this input, but the output caps say %dx%d", out.width,
                         out.height, GST_VIDEO_INFO_WIDTH(&out_info), GST_VIDEO_INFO_HEIGHT(&out_info)),
                        ("input %" GST_PTR_FORMAT, incaps));
      return FALSE;
    }
  } catch (const ScriptError& error) {
    const std::string text = Utf8(error.what());
    // Negotiation may be tried again with the same input, so a repeated refusal goes to the debug
    // log only. It still returns FALSE each time.
    if (FirstRefusalOf(state, in_info, text))
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("%s", text.c_str()),
                        ("the script '%s' refuses the input %" GST_PTR_FORMAT,
                         Utf8(SettingsOf(trans, state).script).c_str(), incaps));
    else
      GST_DEBUG_OBJECT(self, "refused again: %" GST_PTR_FORMAT, incaps);
    return FALSE;
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, CORE, FAILED, ("%s", Utf8(error.what()).c_str()), (nullptr));
    return FALSE;
  }
  // An accepted input ends the run of refusals, so if the earlier one comes back later it is
  // posted again.
  ForgetRefusal(state);
  // Stored only after the session has accepted the input, since TakeInput and GenerateOutput rely
  // on these describing what it was configured for.
  state.in_info = in_info;
  state.out_info = out_info;
  GST_INFO_OBJECT(self, "%dx%d in, %dx%d out, %d output%s per input", GST_VIDEO_INFO_WIDTH(&in_info),
                  GST_VIDEO_INFO_HEIGHT(&in_info), GST_VIDEO_INFO_WIDTH(&out_info), GST_VIDEO_INFO_HEIGHT(&out_info),
                  state.session->outputs_per_input(), state.session->outputs_per_input() == 1 ? "" : "s");
  // Progressive input gets this far only when the mode does not pass it through. The flag limits
  // the warning to one per run, however often caps change.
  if (interlace == GST_VIDEO_INTERLACE_MODE_PROGRESSIVE && !state.warned_progressive) {
    state.warned_progressive = true;
    GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                        ("The input is progressive, and mode=interlaced treats each of its frames as two fields"),
                        ("input %" GST_PTR_FORMAT, incaps));
  }
  // Caps that name a field order settle it here; otherwise TakeInput looks at the flags of each
  // buffer.
  if (const auto top_first = varkel::gst::CapsTopFieldFirst(in_info)) WarnOnFieldOrder(self, *top_first, "the caps");
  return TRUE;
}

gboolean DecideAllocation(GstBaseTransform* trans, GstQuery* query) {
  // Read before chaining up, because the base class strips memory-related metas such as this one
  // from the query. MakeOutputBuffer later receives the answer.
  StateOf(trans).peer_reads_video_meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return GST_BASE_TRANSFORM_CLASS(gst_varkel_filter_parent_class)->decide_allocation(trans, query);
}

// Input planes are read where the video meta says they are. A filter
// keeps its latest source frame until its next request, so one input
// buffer stays held beyond the one in hand.
gboolean ProposeAllocation(GstBaseTransform* trans, GstQuery*, GstQuery* query) {
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  GstCaps* caps = nullptr;
  // The parsed caps still belong to the query, so they are not released here.
  gst_query_parse_allocation(query, &caps, nullptr);
  GstVideoInfo info;
  // The null pool offers no allocator, just a buffer size and a minimum of one buffer, with 0
  // meaning no maximum. Nothing is added if the query already lists a pool.
  if (caps != nullptr && gst_video_info_from_caps(&info, caps) && gst_query_get_n_allocation_pools(query) == 0)
    gst_query_add_allocation_pool(query, nullptr, guint(GST_VIDEO_INFO_SIZE(&info)), 1, 0);
  GST_DEBUG_OBJECT(trans, "proposed %" GST_PTR_FORMAT, query);
  return TRUE;
}

GstFlowReturn SubmitInputBuffer(GstBaseTransform* trans, gboolean is_discont, GstBuffer* input) {
  // What an interrupted push left of the previous input.
  ReleaseInput(StateOf(trans));
  // Must precede the chain-up: the base class handles a pending reconfigure there before it queues
  // the buffer, so a change made now can apply to this very input.
  TakeUpPendingChange(trans, StateOf(trans));
  return GST_BASE_TRANSFORM_CLASS(gst_varkel_filter_parent_class)->submit_input_buffer(trans, is_discont, input);
}

// Takes over the caller's reference to `input`; ReleaseInput gives it back, either on failure here
// or once the outputs are done.
GstFlowReturn TakeInput(GstVarkelFilter* self, GstBuffer* input) {
  FilterState& state = *self->state;
  state.input = input;
  state.next_output = 0;
  // Uses the previous input's timestamp, so it has to run before the next line overwrites that.
  state.input_times = TimesOfInput(input, state.in_info, state.previous_pts);
  state.previous_pts = GST_BUFFER_PTS(input);
  if (const auto top_first = BufferTopFieldFirst(state.in_info, input))
    WarnOnFieldOrder(self, *top_first, "the buffer flags");
  try {
    state.session->Present(input);
  } catch (const std::exception& error) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", Utf8(error.what()).c_str()), (nullptr));
    // Without this, the next GenerateOutput would find an input in hand and serve outputs from one
    // the session never took.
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
  // A held input still has outputs to give, so the queued buffer is looked at only when there is
  // none.
  if (state.input == nullptr) {
    // Clearing the field moves ownership of the buffer from the base class to this function.
    GstBuffer* input = trans->queued_buf;
    trans->queued_buf = nullptr;
    // Success with no output buffer is how the base class learns that its loop of calls is over.
    if (input == nullptr) return GST_FLOW_OK;
    // The buffer itself goes on downstream, uncopied, together with the reference just taken.
    if (state.passthrough) {
      *outbuf = input;
      return GST_FLOW_OK;
    }
    if (!state.session) {
      gst_buffer_unref(input);
      return GST_FLOW_NOT_NEGOTIATED;
    }
    if (const GstFlowReturn ret = TakeInput(self, input); ret != GST_FLOW_OK) return ret;
  }
  const int count = state.session->outputs_per_input();
  GstFlowReturn ret = GST_FLOW_OK;
  // With two outputs per input, the first call serves step 0 and the second step 1, after which
  // the input is released; a third call finds nothing queued and ends the round. The loop goes
  // round more than once only when outputs are skipped.
  while (ret == GST_FLOW_OK && *outbuf == nullptr && state.next_output < count) {
    // Counted before any work is done, so the `continue` below moves on to the next output instead
    // of trying the same one for ever.
    const int step = state.next_output++;
    // Played backwards, the later fields of an input go first.
    const int index = trans->segment.rate < 0 ? count - 1 - step : step;
    const auto times = TimesOfOutput(trans, state.input_times, index, count, state.last_duration);
    // An output without times is skipped and the next one tried in the same call, since returning
    // empty-handed would end the base class's loop with outputs still due.
    if (!times) continue;
    try {
      const PVideoFrame frame = state.session->Serve(index);
      GstBufferPool* pool = gst_base_transform_get_buffer_pool(trans);
      ret = varkel::gst::MakeOutputBuffer(*state.session, frame, state.out_info, state.peer_reads_video_meta, pool,
                                          outbuf);
      if (pool != nullptr) gst_object_unref(pool);
    } catch (const std::exception& error) {
      GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", Utf8(error.what()).c_str()), ("output %d of %d", index, count));
      ret = GST_FLOW_ERROR;
    }
    if (ret == GST_FLOW_OK) {
      // The last argument marks the first output actually made of this input. That need not be
      // step 0, which may have been skipped, so it follows a flag and not the counter.
      StampOutput(trans, state.input, *outbuf, *times, !state.pushed_of_input);
      state.pushed_of_input = true;
    }
  }
  // Released with the last output and not at the next call, so the upstream buffer is not held
  // while waiting for more input.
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
  // A flush breaks the timeline: the next input has no relation to the last timestamps, so they
  // are forgotten along with the half-served input.
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    ReleaseInput(state);
    state.previous_pts = GST_CLOCK_TIME_NONE;
    state.last_duration = GST_CLOCK_TIME_NONE;
    try {
      if (state.session) state.session->Restart();
    } catch (const std::exception& error) {
      // A failed restart is only logged, and the event still goes on to the base class, which has
      // its own flush handling to do.
      GST_WARNING_OBJECT(trans, "cannot rebuild the chain after a flush: %s", error.what());
    }
  }
  return GST_BASE_TRANSFORM_CLASS(gst_varkel_filter_parent_class)->sink_event(trans, event);
}

// ---------------------------------------------------------------------------
// GObject.

// The mode takes effect at the next input, renegotiating, with no new
// session unless the new mode processes the stream.
void SetMode(GstVarkelFilter* self, int value) {
  const bool deprecated = value == kModeAllDeprecated;
  // Mode(4) would name no real mode, so the deprecated number is translated before it reaches the
  // settings.
  const Mode mode = deprecated ? Mode::kInterlaced : Mode(value);
  if (deprecated) GST_WARNING_OBJECT(self, "%s", kModeAllWarning);
  const bool taken = ChangeSettings(GST_BASE_TRANSFORM(self), *self->state, ChangeKind::kMode,
                                    [mode](varkel::gst::Settings& s) { s.mode = mode; });
  if (!taken || !deprecated) return;
  // Setting the text and reading `started` under one lock fits with Start, which sets `started`
  // before it posts. Whichever of the two comes later sees the text, and PostDeprecatedMode clears
  // it, so the warning is neither lost nor doubled.
  GST_OBJECT_LOCK(self);
  self->state->deprecated_mode = "all";
  const bool started = self->state->started;
  GST_OBJECT_UNLOCK(self);
  if (started) PostDeprecatedMode(self);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = GST_VARKEL_FILTER(object);
  auto text = [value] {
    // A string property may be set to null, which is stored as an empty string.
    const gchar* text = g_value_get_string(value);
    return std::string(text ? text : "");
  };
  // The lambdas passed in refer to `value` and `text` by reference, so they must be run before
  // ChangeSettings returns and not kept for later.
  auto change = [self](const std::function<void(varkel::gst::Settings&)>& apply) {
    ChangeSettings(GST_BASE_TRANSFORM(self), *self->state, ChangeKind::kSession, apply);
  };
  switch (id) {
    case PROP_SCRIPT: change([&](varkel::gst::Settings& s) { s.script = text(); }); break;
    case PROP_MAX_CPU: change([&](varkel::gst::Settings& s) { s.max_cpu = g_value_get_enum(value); }); break;
    case PROP_PLUGIN: change([&](varkel::gst::Settings& s) { s.plugin = text(); }); break;
    case PROP_MODE: SetMode(self, g_value_get_enum(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = GST_VARKEL_FILTER(object);
  const varkel::gst::Settings& settings = self->state->settings;
  // Settings can be changed from another thread, so they are read under the lock;
  // g_value_set_string copies the text, which therefore stays valid after the unlock.
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_SCRIPT: g_value_set_string(value, settings.script.c_str()); break;
    case PROP_MAX_CPU: g_value_set_enum(value, settings.max_cpu); break;
    case PROP_PLUGIN: g_value_set_string(value, settings.plugin.c_str()); break;
    case PROP_MODE: g_value_set_enum(value, int(settings.mode)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
  auto* self = GST_VARKEL_FILTER(object);
  // Covers an input still held at the end, which deleting the state alone would not unreference.
  ReleaseInput(*self->state);
  delete self->state;
  self->state = nullptr;
  // Chained up last, because the parent's finalize tears down the instance this function is still
  // using.
  G_OBJECT_CLASS(gst_varkel_filter_parent_class)->finalize(object);
}

// The script property's blurb, with the calls of the catalogue's
// functions: "VarkelReduceBy2(), ..., VarkelReduceBy2At60(1) (top field
// first) or VarkelReduceBy2At60(0)". Made once and kept, as the property's
// static strings must be.
const char* ScriptBlurb() {
  static const std::string blurb = [] {
    std::string plain, with_field_order;
    for (const FunctionDescriptor& function : Functions()) {
      const std::string name = function.name;
      if (function.parameters.empty()) {
        // The first name goes in without a comma, giving "A(), B()".
        plain += (plain.empty() ? "" : ", ") + name + "()";
      } else if (FieldOrderParameter(function)) {
        // Each entry opens with a comma because this text is appended to the plain list, which
        // therefore must not be empty. Functions with other parameters are left out of the blurb.
        with_field_order += ", " + name + "(1) (top field first) or " + name + "(0)";
      }
    }
    return "The chain of Varkel functions to apply, as `varkel run` takes it: " + plain + with_field_order +
           ", or calls joined with '.'. A change while the element runs takes effect at the next frame, or is "
           "refused with a warning when the new script cannot take the stream";
  }();
  return blurb.c_str();
}

// With static strings GObject keeps the pointers to name, nick and blurb, so these must live as
// long as the class. Default values of string properties are copied and need not.
constexpr auto kPropertyFlags =
    GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);

}  // namespace

static void gst_varkel_filter_class_init(GstVarkelFilterClass* klass) {
  GST_DEBUG_CATEGORY_INIT(gst_varkel_filter_debug, "varkelfilter", 0, "Varkel field-aware reduction");
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

  // The accessors have to be in place before properties are installed, as GObject rejects a
  // writable property on a class without set_property.
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;

  g_object_class_install_property(
      object_class, PROP_SCRIPT,
      g_param_spec_string("script", "Script", ScriptBlurb(), kDefaultScript, kPropertyFlags));
  g_object_class_install_property(
      object_class, PROP_MAX_CPU,
      g_param_spec_enum("max-cpu", "Maximum CPU level",
                        "Caps the instruction sets the kernels may use, as `varkel run --max-cpu`", MaxCpuType(),
                        kCpuAuto, kPropertyFlags));
  // The default is read once, when the class is made, so DefaultModule() must have been filled in
  // by then; gst_varkel_filter_register sees to that.
  g_object_class_install_property(
      object_class, PROP_PLUGIN,
      g_param_spec_string("plugin", "Plugin module",
                          "Path of the Varkel plugin module to load; the default is the installed one beside this "
                          "GStreamer plugin, or the build tree's",
                          DefaultModule().c_str(), kPropertyFlags));
  g_object_class_install_property(
      object_class, PROP_MODE,
      g_param_spec_enum("mode", "Mode", "Which input is processed; the rest passes through untouched", ModeType(),
                        int(Mode::kAuto), kPropertyFlags));

  gst_element_class_set_static_metadata(
      element_class, "Varkel field-aware reduction", "Filter/Converter/Video/Scaler/Deinterlace",
      "Shrinks interlaced I420 or YV12 video by two while keeping its fields apart, with the functions of the "
      "Varkel plugin module",
      "Varkel developers");
  // The class takes over the new template's floating reference, so nothing is released here.
  gst_element_class_add_pad_template(element_class, NewPadTemplate("sink", GST_PAD_SINK));
  gst_element_class_add_pad_template(element_class, NewPadTemplate("src", GST_PAD_SRC));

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
  // Equal caps on both pads must not switch passthrough on by themselves; SetCaps decides it from
  // the mode and the interlace mode.
  trans_class->passthrough_on_same_caps = FALSE;
}

static void gst_varkel_filter_init(GstVarkelFilter* self) {
  self->state = new FilterState();
  // Lets the base class drop inputs that downstream reports as too late, before any output is made
  // of them.
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), TRUE);
}

gboolean gst_varkel_filter_register(GstPlugin* plugin) {
  const gchar* file = plugin != nullptr ? gst_plugin_get_filename(plugin) : nullptr;
  // Comes before the registration, which creates the class and so reads this path as the default
  // of the `plugin` property. With no plugin file the path is worked out from an empty name.
  DefaultModule() = varkel::gst::DefaultModulePath(file != nullptr ? file : "");
  // Rank none keeps automatic pipeline building from picking the element; it has to be asked for
  // by name.
  return gst_element_register(plugin, "varkelfilter", GST_RANK_NONE, GST_TYPE_VARKEL_FILTER);
}
