/*
 * Turns the element's settings into sessions and carries a change made while running over to the
 * streaming thread. ChangeSettings works on a copy, opens and tries a new session where one is
 * needed, and parks the result in state.pending; TakeUpPendingChange later swaps it in. The object
 * lock covers only short reads and writes of the shared state, so no module loads and no script is
 * checked while it is held.
 */
#include "gst/settings.h"

#include <exception>
#include <optional>
#include <string>

#include "kernels/isa.h"

#define GST_CAT_DEFAULT gst_varkel_filter_debug

namespace varkel::gst {

namespace {

// A level number is its place in the table; the enum admits no other.
std::string CpuLevelName(int level) {
  const auto levels = CpuLevels();
  return level >= 0 && size_t(level) < levels.size() ? levels[size_t(level)].name : "";
}

// The default module is filled in only in the returned copy; the stored plugin setting stays empty
// and follows DefaultModule at the next call.
SessionSettings SessionSettingsOf(const Settings& settings) {
  return {settings.script, settings.plugin.empty() ? DefaultModule() : settings.plugin, CpuLevelName(settings.max_cpu)};
}

// The description of the stream the sink pad has negotiated, if any.
std::optional<GstVideoInfo> CurrentStream(GstBaseTransform* trans) {
  GstCaps* caps = gst_pad_get_current_caps(GST_BASE_TRANSFORM_SINK_PAD(trans));
  if (caps == nullptr) return std::nullopt;
  GstVideoInfo info;
  const bool described = gst_video_info_from_caps(&info, caps);
  gst_caps_unref(caps);
  if (!described) return std::nullopt;
  return info;
}

// Whether a session of `settings` takes `stream`; posts a warning if not.
bool TakesStream(GstBaseTransform* trans, Session& session, const SessionSettings& settings,
                 const GstVideoInfo& stream) {
  try {
    // This may run outside the streaming thread because the session is new: the streaming thread
    // cannot reach it until ChangeSettings stores it in state.pending.
    session.Configure(stream);
    return true;
  } catch (const std::exception& error) {
    GST_ELEMENT_WARNING(trans, LIBRARY, SETTINGS, ("%s", Utf8(error.what()).c_str()),
                        ("script '%s' refuses the current input; the settings stay as they were",
                         Utf8(settings.script).c_str()));
    session.Close();
    return false;
  }
}

}  // namespace

std::string& DefaultModule() {
  static std::string path;
  return path;
}

// Script and error text can hold any bytes, while GStreamer messages need valid UTF-8, so invalid
// bytes are replaced before posting.
std::string Utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string result = valid;
  g_free(valid);
  return result;
}

SessionSettings SettingsOf(GstBaseTransform* trans, FilterState& state) {
  GST_OBJECT_LOCK(trans);
  const Settings settings = state.settings;
  GST_OBJECT_UNLOCK(trans);
  return SessionSettingsOf(settings);
}

// While a change is pending this still gives the old mode, although state.settings already holds
// the new one.
Mode NegotiatedModeOf(GstBaseTransform* trans, FilterState& state) {
  GST_OBJECT_LOCK(trans);
  const Mode mode = state.negotiated_mode;
  GST_OBJECT_UNLOCK(trans);
  return mode;
}

std::shared_ptr<Session> OpenSession(GstBaseTransform* trans, const SessionSettings& settings, bool warn) {
  try {
    return Session::Open(settings);
  } catch (const SessionError& error) {
    // SessionError does not derive from std::exception, so it needs this handler of its own ahead
    // of the general one.
    const std::string text = Utf8(error.message);
    const std::string detail = Utf8(error.kind == SessionError::Kind::kModule
                                        ? "plugin " + settings.plugin
                                        : "script '" + settings.script + "', max-cpu " + settings.max_cpu);
    if (warn)
      GST_ELEMENT_WARNING(trans, LIBRARY, SETTINGS, ("%s", text.c_str()), ("%s; the settings stay as they were",
                                                                             detail.c_str()));
    else if (error.kind == SessionError::Kind::kModule)
      GST_ELEMENT_ERROR(trans, LIBRARY, INIT, ("%s", text.c_str()), ("%s", detail.c_str()));
    else
      GST_ELEMENT_ERROR(trans, LIBRARY, SETTINGS, ("%s", text.c_str()), ("%s", detail.c_str()));
  } catch (const std::exception& error) {
    if (warn) GST_ELEMENT_WARNING(trans, CORE, FAILED, ("%s", Utf8(error.what()).c_str()), (nullptr));
    else GST_ELEMENT_ERROR(trans, CORE, FAILED, ("%s", Utf8(error.what()).c_str()), (nullptr));
  }
  return nullptr;
}

bool ChangeSettings(GstBaseTransform* trans, FilterState& state, ChangeKind kind,
                    const std::function<void(Settings&)>& change) {
  // Held for the whole change, so that two callers cannot start from the same settings and the
  // later one undo the earlier one's change.
  std::lock_guard changes(state.changes);
  GST_OBJECT_LOCK(trans);
  Settings changed = state.settings;
  const bool started = state.started;
  GST_OBJECT_UNLOCK(trans);
  change(changed);
  // With no session running there is nothing to test against, and the mode applies at once instead
  // of waiting for an input.
  if (!started) {
    GST_OBJECT_LOCK(trans);
    state.settings = changed;
    state.negotiated_mode = changed.mode;
    GST_OBJECT_UNLOCK(trans);
    return true;
  }
  const SessionSettings settings = SessionSettingsOf(changed);
  const std::optional<GstVideoInfo> stream = CurrentStream(trans);
  const bool processes = stream && !PassesThrough(changed.mode, GST_VIDEO_INFO_INTERLACE_MODE(&*stream));
  std::shared_ptr<Session> session;
  if (kind == ChangeKind::kSession || processes) {
    session = OpenSession(trans, settings, true);
    if (!session) return false;
    if (stream && !TakesStream(trans, *session, settings, *stream)) return false;
  }
  GST_OBJECT_LOCK(trans);
  state.settings = changed;
  // An earlier change may still be waiting. If a new script is pending and the mode then changes
  // to one that passes the stream through, no second session is opened, and the first must survive
  // here or the script change would be lost.
  PendingChange pending = state.pending.value_or(PendingChange{});
  if (session) pending.session = std::move(session);
  pending.mode = changed.mode;
  state.pending = std::move(pending);
  GST_OBJECT_UNLOCK(trans);
  // The streaming thread renegotiates as it takes the change up; an idle
  // one hears of it here.
  gst_base_transform_reconfigure_src(trans);
  return true;
}

void TakeUpPendingChange(GstBaseTransform* trans, FilterState& state) {
  GST_OBJECT_LOCK(trans);
  std::optional<PendingChange> pending = std::move(state.pending);
  // A moved-from optional still counts as holding a value, so without the reset the same change
  // would be taken up again at the next input.
  state.pending.reset();
  if (pending) {
    if (pending->session) state.scaling = pending->session->scaling();
    state.negotiated_mode = pending->mode;
  }
  GST_OBJECT_UNLOCK(trans);
  if (!pending) return;
  // Caps of the new mode and script, before this input is taken.
  gst_base_transform_reconfigure_src(trans);
  GST_INFO_OBJECT(trans, "new settings take effect at this input");
  if (!pending->session) return;
  // Buffers downstream may keep the old session alive, so its chain is released here explicitly;
  // frames they return later are then freed as they arrive.
  if (state.session) state.session->Close();
  state.session = std::move(pending->session);
  state.warned_field_order = false;
  state.refusal.clear();  // the new session may refuse again
}

}  // namespace varkel::gst
