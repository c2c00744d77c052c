#include "gst/settings.h"

#include <exception>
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

// What a refused change goes back to.
struct SavedSettings {
  std::string script;
  int max_cpu;
  std::string plugin;
};

SavedSettings SaveSettings(const FilterState& state) { return {state.script, state.max_cpu, state.plugin}; }

void RestoreSettings(FilterState& state, const SavedSettings& saved) {
  state.script = saved.script;
  state.max_cpu = saved.max_cpu;
  state.plugin = saved.plugin;
}

// A session of the settings as they are now that takes the current input,
// or null after a warning.
std::shared_ptr<Session> ProbedSession(GstBaseTransform* trans, FilterState& state) {
  const SessionSettings settings = SettingsOf(trans, state);
  std::shared_ptr<Session> session = OpenSession(trans, settings, true);
  if (!session) return nullptr;
  GstCaps* caps = gst_pad_get_current_caps(GST_BASE_TRANSFORM_SINK_PAD(trans));
  GstVideoInfo info;
  const bool configured = caps != nullptr && gst_video_info_from_caps(&info, caps);
  if (caps != nullptr) gst_caps_unref(caps);
  if (!configured || PassesThrough(ModeOf(trans, state), GST_VIDEO_INFO_INTERLACE_MODE(&info))) return session;
  try {
    session->Configure(info);
  } catch (const std::exception& error) {
    GST_ELEMENT_WARNING(trans, LIBRARY, SETTINGS, ("%s", Utf8(error.what()).c_str()),
                        ("script '%s' refuses the current input; the settings stay as they were",
                         Utf8(settings.script).c_str()));
    session->Close();
    return nullptr;
  }
  return session;
}

}  // namespace

std::string& DefaultModule() {
  static std::string path;
  return path;
}

std::string Utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string result = valid;
  g_free(valid);
  return result;
}

SessionSettings SettingsOf(GstBaseTransform* trans, FilterState& state) {
  SessionSettings settings;
  GST_OBJECT_LOCK(trans);
  settings.script = state.script;
  const int max_cpu = state.max_cpu;
  settings.plugin = state.plugin.empty() ? DefaultModule() : state.plugin;
  GST_OBJECT_UNLOCK(trans);
  settings.max_cpu = CpuLevelName(max_cpu);
  return settings;
}

Mode ModeOf(GstBaseTransform* trans, FilterState& state) {
  GST_OBJECT_LOCK(trans);
  const Mode mode = state.mode;
  GST_OBJECT_UNLOCK(trans);
  return mode;
}

std::shared_ptr<Session> OpenSession(GstBaseTransform* trans, const SessionSettings& settings, bool warn) {
  try {
    return Session::Open(settings);
  } catch (const SessionError& error) {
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

void ChangeSettings(GstBaseTransform* trans, FilterState& state, const std::function<void(FilterState&)>& change) {
  GST_OBJECT_LOCK(trans);
  const SavedSettings saved = SaveSettings(state);
  change(state);
  const bool started = state.started;
  GST_OBJECT_UNLOCK(trans);
  if (!started) return;
  std::shared_ptr<Session> session = ProbedSession(trans, state);
  GST_OBJECT_LOCK(trans);
  const bool taken = session != nullptr;
  if (taken) state.pending = std::move(session);
  else RestoreSettings(state, saved);
  GST_OBJECT_UNLOCK(trans);
  if (taken) gst_base_transform_reconfigure_src(trans);
}

void TakeUpPendingSession(GstBaseTransform* trans, FilterState& state) {
  GST_OBJECT_LOCK(trans);
  std::shared_ptr<Session> pending = std::move(state.pending);
  state.pending.reset();
  if (pending) state.scaling = pending->scaling();
  GST_OBJECT_UNLOCK(trans);
  if (!pending) return;
  if (state.session) state.session->Close();
  state.session = std::move(pending);
  state.warned_field_order = false;
  state.refusal.clear();  // the new session may refuse again
  GST_INFO_OBJECT(trans, "new settings take effect at this input");
}

}  // namespace varkel::gst
