/*
 * Compares the integer given to the script's first call with the input's field order and words a
 * warning when they disagree; later calls are not looked at.
 */
#include "field_order.h"

#include <strings.h>

namespace varkel::gst {

std::optional<std::string> FieldOrderMismatch(const Script& script, bool top_field_first) {
  if (script.calls.empty()) return std::nullopt;
  const ScriptCall& call = script.calls.front();
  if (::strcasecmp(call.name.c_str(), "VarkelReduceBy2At60") != 0 || call.args.empty()) return std::nullopt;
  // Null when the argument holds something other than an int; nothing is said then.
  const int* given = std::get_if<int>(&call.args.front().value);
  const int wanted = top_field_first ? 1 : 0;
  if (given == nullptr || *given == wanted) return std::nullopt;
  return std::string("the input is ") + (top_field_first ? "top" : "bottom") + " field first, which calls for " +
         call.name + "(" + std::to_string(wanted) + "), not " + call.name + "(" + std::to_string(*given) + ")";
}

}  // namespace varkel::gst
