// The element's settings as a session takes them, and their change while
// the element runs: a session of the new settings opens (the module loads,
// the script is configured for the current stream) before anything is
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
// The mode the caps are negotiated with.
Mode NegotiatedModeOf(GstBaseTransform* trans, FilterState& state);

// Opens a session of `settings`, or posts why not (as an error, or as a
// warning for a change while running) and returns null.
std::shared_ptr<Session> OpenSession(GstBaseTransform* trans, const SessionSettings& settings, bool warn);

// What a change touches: the session's settings, or the mode alone.
enum class ChangeKind { kSession, kMode };

// Applies `change` to the settings in force. While the element runs, the
// new settings are checked against the current stream: a change of the
// session's settings always (whatever the mode, since a mode may later
// process what passes through now), a change of the mode when the new mode
// processes the stream. A change that passes waits in `pending` for the
// streaming thread; one that does not is refused with a warning and the
// settings keep their values. Returns whether the change is in force.
bool ChangeSettings(GstBaseTransform* trans, FilterState& state, ChangeKind kind,
                    const std::function<void(Settings&)>& change);

// On the streaming thread, before an input: a pending change replaces the
// session and the negotiated mode, and the caps are negotiated again.
void TakeUpPendingChange(GstBaseTransform* trans, FilterState& state);

}  // namespace varkel::gst
