// What a script's field order says about its input. Both front ends warn
// with these words, so that `varkel run` and the GStreamer element agree.
#pragma once

#include <optional>
#include <string>

#include "runtime/script.h"

namespace varkel {

// VarkelReduceBy2At60's int says which field comes first; when the script
// starts with it and the int disagrees with the input's field order, motion
// judders. The warning to give then, or nullopt.
std::optional<std::string> FieldOrderMismatch(const Script& script, bool top_field_first);

// Any int but 0 and 1 is accepted and shows the top field twice per source
// frame; rarely what was meant, so worth saying once.
std::optional<std::string> OddFieldOrder(const Script& script);

// Every function makes progressive frames (a field each, or a frame of one
// field's lines), and a function chained after another splits them into
// two fields all the same, as it does input marked progressive. The warning
// for the first call so chained, or nullopt.
std::optional<std::string> ChainedOnProgressiveFrames(const Script& script);

}  // namespace varkel
