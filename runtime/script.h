// Scripts: a chain of calls applied to an input clip, such as
// `VarkelSelectTopFields().VarkelReduceBy2` or `VarkelReduceBy2At60(1)`.
// The clip is each call's implicit first argument; a call without
// arguments may drop its parentheses.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/environment.h"

namespace varkel {

struct ScriptArgument {
  std::variant<int, double, bool, std::string> value;
  int column;
};

struct ScriptCall {
  std::string name;
  int column;  // 1-based, of the name
  std::vector<ScriptArgument> args;
};

struct Script {
  std::vector<ScriptCall> calls;
};

constexpr size_t kMaxScriptLength = 64 * 1024;
constexpr size_t kMaxScriptCalls = 256;

// Raises ScriptError ("column N: ...") for a syntax error.
Script ParseScript(std::string_view text);

// Checks every call's name and arguments against the environment's
// functions, raising ScriptError at the first that does not fit.
void CheckScript(const Script& script, const Environment& env);

// Checks, then applies the calls in turn to `input`. Factories' script
// errors pass through as they stand.
ClipRef ApplyScript(const Script& script, const ClipRef& input, Environment& env);

// The same for a script CheckScript found sound, in `env` or in another
// environment with the same module loaded: what serves one script many
// times checks it once.
ClipRef ApplyCheckedScript(const Script& script, const ClipRef& input, Environment& env);

}  // namespace varkel
