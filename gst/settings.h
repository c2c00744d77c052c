// The element's settings as a session takes them, and their change while
// the element runs: a session of the new settings opens (the module loads,
// the script is probed against the current input) before anything is
// swapped, so that a change that cannot work leaves the element as it was.
#pragma once

#include <gst/base/gstbasetransform.h>

#include <functional>
#include <memory>

#include "gst/filter_state.h"
#include "gst/session.h"

namespace varkel::gst {

// The settings of a session, read under the object lock.
SessionSettings SettingsOf(GstBaseTransform* trans, FilterState& state);
Mode ModeOf(GstBaseTransform* trans, FilterState& state);

// Opens a session of `settings`, or posts why not (as an error, or as a
// warning for a change while running) and returns null.
std::shared_ptr<Session> OpenSession(GstBaseTransform* trans, const SessionSettings& settings, bool warn);

// Applies `change` to the settings. While the element runs, a session of
// the new settings must open and take the current input: it then waits in
// `pending` and the source pad renegotiates; otherwise the change is
// refused with a warning and the settings keep their values.
void ChangeSettings(GstBaseTransform* trans, FilterState& state, const std::function<void(FilterState&)>& change);

// On the streaming thread, before an input: a pending session replaces the
// current one, and the caps are negotiated again through it.
void TakeUpPendingSession(GstBaseTransform* trans, FilterState& state);

}  // namespace varkel::gst
