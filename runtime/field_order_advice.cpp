/*
 * Reads a parsed script's calls and words a warning when the field order or the chaining looks
 * unintended. The helpers find a call's field order argument. The two field order checks split the
 * values between them: 0 and 1 are compared with the input, other ints are reported as odd.
 */
#include "runtime/field_order_advice.h"

#include <variant>

#include "filters/functions.h"

namespace varkel {

namespace {

// The field order parameter of the function a call names, or null.
const FunctionParameter* FieldOrderOf(const ScriptCall& call) {
  const FunctionDescriptor* function = FindFunction(call.name.c_str());
  return function ? FieldOrderParameter(*function) : nullptr;
}

// The field order int a call gives, or nullopt for a call of a function
// without one.
std::optional<int> GivenFieldOrder(const ScriptCall& call) {
  if (!FieldOrderOf(call) || call.args.empty()) return std::nullopt;
  // Only a first argument held as an int counts; a value of another type gives no warning.
  if (const int* given = std::get_if<int>(&call.args.front().value)) return *given;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FieldOrderMismatch(const Script& script, bool top_field_first) {
  if (script.calls.empty()) return std::nullopt;
  const ScriptCall& call = script.calls.front();
  const std::optional<int> given = GivenFieldOrder(call);
  const int wanted = top_field_first ? 1 : 0;
  // For top-first input wanted is 1, so a given 0 warns and a given 1 does not; 2 is left to
  // OddFieldOrder.
  if (!given || *given == wanted || (*given != 0 && *given != 1)) return std::nullopt;
  return std::string("the input is ") + (top_field_first ? "top" : "bottom") + " field first, which calls for " +
         call.name + "(" + std::to_string(wanted) + "), not " + call.name + "(" + std::to_string(*given) + ")";
}

std::optional<std::string> OddFieldOrder(const Script& script) {
  for (const ScriptCall& call : script.calls)
    if (const std::optional<int> given = GivenFieldOrder(call); given && *given != 0 && *given != 1)
      return call.name + "(" + std::to_string(*given) + ") shows the top field twice per source frame (" +
             FieldOrderOf(call)->meaning + ")";
  return std::nullopt;
}

std::optional<std::string> ChainedOnProgressiveFrames(const Script& script) {
  if (script.calls.size() < 2) return std::nullopt;
  const ScriptCall& made = script.calls[0];
  // However long the chain, only the second call is named.
  const ScriptCall& given = script.calls[1];
  return given.name + " (column " + std::to_string(given.column) + ") is given the progressive frames " + made.name +
         " makes; it treats each frame as two fields";
}

}  // namespace varkel
