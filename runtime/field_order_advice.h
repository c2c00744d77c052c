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

}  // namespace varkel
