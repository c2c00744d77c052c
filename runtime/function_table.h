// The script functions a host knows, with their parameter strings, and the
// check of an argument list against a parameter string. The functions live
// in one table, the host side's, where modules register them; this is the
// runtime's view of it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_abi.h"
#include "runtime/value.h"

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

// Parses a parameter string such as "ci" or "c[radius]i"; nullopt when it
// is malformed.
std::optional<std::vector<Parameter>> ParseParameters(const std::string& params);

// "clip, int" for a parameter list.
std::string DescribeParameters(std::span<const Parameter> parameters);

// The name of a value's type as a script writer knows it.
const char* TypeName(char type);

// Why `args` do not fit `function`, or nullopt when they do.
std::optional<std::string> MismatchedArguments(const ScriptFunction& function, std::span<const Value> args);

// The same for a call in a script, where the clip the call is chained to
// is its first argument and `args` are those written after it: counts and
// argument numbers are the ones the script's writer sees.
std::optional<std::string> MismatchedChainedArguments(const ScriptFunction& function,
                                                      std::span<const Value> args);

// The first `count` functions registered with the host side.
class FunctionTable {
 public:
  FunctionTable(varkel_host* host, int count) : host_(host), count_(count) {}

  // Names match regardless of case; the latest registration of a name wins.
  std::optional<ScriptFunction> Find(const std::string& name) const;
  // In the order they were registered.
  std::vector<ScriptFunction> All() const;

 private:
  ScriptFunction At(int index) const;

  varkel_host* host_;
  int count_;
};

// Why the host side's function `index` cannot be called as registered (a
// name or parameter string that is missing or malformed), or nullopt.
std::optional<std::string> BadRegistration(varkel_host* host, int index);

}  // namespace varkel
