#pragma once

#include <optional>
#include <string>

#include "script.h"

namespace varkel::gst {

// VarkelReduceBy2At60's int says which field comes first; when the script
// starts with it and the int disagrees with the input's field order,
// motion judders. The warning to give then.
std::optional<std::string> FieldOrderMismatch(const Script& script, bool top_field_first);

}  // namespace varkel::gst
