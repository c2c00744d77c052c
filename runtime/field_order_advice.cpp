#include "runtime/field_order_advice.h"

#include <variant>

#include "abi/names.h"

namespace varkel {

namespace {

// The int a VarkelReduceBy2At60 call gives, or nullopt for any other call.
std::optional<int> At60FieldOrder(const ScriptCall& call) {
  if (!SameName(call.name.c_str(), "VarkelReduceBy2At60") || call.args.empty()) return std::nullopt;
  if (const int* given = std::get_if<int>(&call.args.front().value)) return *given;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FieldOrderMismatch(const Script& script, bool top_field_first) {
  if (script.calls.empty()) return std::nullopt;
  const ScriptCall& call = script.calls.front();
  const std::optional<int> given = At60FieldOrder(call);
  const int wanted = top_field_first ? 1 : 0;
  if (!given || *given == wanted || (*given != 0 && *given != 1)) return std::nullopt;
  return std::string("the input is ") + (top_field_first ? "top" : "bottom") + " field first, which calls for " +
         call.name + "(" + std::to_string(wanted) + "), not " + call.name + "(" + std::to_string(*given) + ")";
}

std::optional<std::string> OddFieldOrder(const Script& script) {
  for (const ScriptCall& call : script.calls)
    if (const std::optional<int> given = At60FieldOrder(call); given && *given != 0 && *given != 1)
      return call.name + "(" + std::to_string(*given) +
             ") shows the top field twice per source frame (1 puts the top field first, 0 the bottom field)";
  return std::nullopt;
}

std::optional<std::string> ChainedOnProgressiveFrames(const Script& script) {
  if (script.calls.size() < 2) return std::nullopt;
  const ScriptCall& made = script.calls[0];
  const ScriptCall& given = script.calls[1];
  return given.name + " (column " + std::to_string(given.column) + ") is given the progressive frames " + made.name +
         " makes; it treats each frame as two fields";
}

}  // namespace varkel
