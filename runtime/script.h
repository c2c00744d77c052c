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
#include "runtime/script_error.h"

namespace varkel {

// A script that does not parse, or calls what the environment lacks or
// with arguments that do not fit: the message ("column N: ..."), and where
// in the script's bytes the fault lies, so that a front end can point at it.
class ScriptFault : public ScriptError {
 public:
  ScriptFault(const std::string& message, int column, int length, bool unknown_name = false)
      : ScriptError(message), column_(column), length_(length < 1 ? 1 : length), unknown_name_(unknown_name) {}
  int column() const { return column_; }  // 1-based
  int length() const { return length_; }  // bytes, at least 1
  // Whether it names a function the environment does not have.
  bool unknown_name() const { return unknown_name_; }

 private:
  int column_;
  int length_;
  bool unknown_name_;
};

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

// Raises ScriptFault ("column N: ...") for a syntax error.
Script ParseScript(std::string_view text);

// Checks every call's name and arguments against the environment's
// functions, raising ScriptFault at the first that does not fit; an unknown
// name close to one there is asks whether that one was meant.
void CheckScript(const Script& script, const Environment& env);

// Checks, then applies the calls in turn to `input`. Factories' script
// errors pass through as they stand.
ClipRef ApplyScript(const Script& script, const ClipRef& input, Environment& env);

// The same for a script CheckScript found sound, in `env` or in another
// environment with the same module loaded: what serves one script many
// times checks it once.
ClipRef ApplyCheckedScript(const Script& script, const ClipRef& input, Environment& env);

// The script on one line and a caret line under the fault, each indented
// by two spaces, for a message that follows them. Characters that would
// move the caret (tabs, line breaks, bytes that start no character) are
// shown as one column each; a long script is cut to the part around the
// fault.
std::string ScriptExcerpt(std::string_view text, const ScriptFault& fault);

// The name among `names` a mistyped `name` most likely meant: the nearest
// by edits, regardless of case, when few enough of them; empty for none.
std::string NearestName(std::string_view name, const std::vector<std::string>& names);

}  // namespace varkel
