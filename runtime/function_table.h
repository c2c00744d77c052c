// The script functions a host knows, with their parameter strings, and the
// check of an argument list against a parameter string.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varkel_host.h"

namespace varkel {

struct Parameter {
  char type;          // 'c', 'i', 'b', 'f', 's' or '.' for any
  std::string name;   // empty for positional parameters
  bool optional;      // named parameters may be left out
};

struct ScriptFunction {
  std::string name;
  std::string params;
  int host_index;  // the host side's number for it
  std::vector<Parameter> parameters;
};

// Script function names match without regard to case.
bool SameFunctionName(std::string_view a, std::string_view b);

// Parses a parameter string such as "ci" or "c[radius]i"; nullopt when it
// is malformed.
std::optional<std::vector<Parameter>> ParseParameters(const std::string& params);

// "clip, int" for a parameter list.
std::string DescribeParameters(std::span<const Parameter> parameters);

// The name of a value's type as a script writer knows it.
const char* TypeName(char type);

// Why `args` do not fit `function`, or nullopt when they do.
std::optional<std::string> MismatchedArguments(const ScriptFunction& function, std::span<const AVSValue> args);

// The same for a call in a script, where the clip the call is chained to
// is its first argument and `args` are those written after it: counts and
// argument numbers are the ones the script's writer sees.
std::optional<std::string> MismatchedChainedArguments(const ScriptFunction& function,
                                                      std::span<const AVSValue> args);

class FunctionTable {
 public:
  // Returns false when the parameter string is malformed.
  bool Add(const char* name, const char* params, int host_index);
  // Names match regardless of case; the latest registration of a name wins.
  const ScriptFunction* Find(std::string_view name) const;
  const std::vector<ScriptFunction>& All() const { return functions_; }

 private:
  std::vector<ScriptFunction> functions_;
};

}  // namespace varkel
