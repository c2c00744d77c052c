/*
 * Turns parameter strings into typed lists and checks argument lists against them, handing back
 * the complaint as text instead of throwing. A FunctionTable keeps just the host and a count:
 * every lookup asks the host again and copies the answer into a ScriptFunction. A caller finds a
 * function by name first and then passes it to one of the two mismatch checks, which differ in
 * whether the clip is among the arguments.
 */
#include "runtime/function_table.h"

#include <algorithm>

#include "abi/names.h"

namespace varkel {

namespace {

// An array has a name in TypeName but no letter here, so a parameter string holding 'a' is
// malformed.
bool IsTypeLetter(char c) { return c == 'c' || c == 'i' || c == 'b' || c == 'f' || c == 's' || c == '.'; }

// An int is a float too, as the interface's values have it.
bool Fits(char type, const Value& value) {
  // The widening goes one way: an int passes for 'f', but a float is refused for 'i'.
  switch (type) {
    case '.':
      return true;
    case 'f':
      return TypeOf(value) == 'f' || TypeOf(value) == 'i';
    default:
      return TypeOf(value) == type;
  }
}

}  // namespace

// For "c[radius]i", 'c' gives a positional clip, then the bracket at 1 closes at 8, i moves to 9
// and 'i' becomes an optional int named radius. An empty string gives an empty list, not nullopt.
std::optional<std::vector<Parameter>> ParseParameters(const std::string& params) {
  std::vector<Parameter> parameters;
  for (size_t i = 0; i < params.size();) {
    std::string name;
    if (params[i] == '[') {
      const size_t close = params.find(']', i);
      // An empty name is refused because an empty name is what marks a parameter as positional and
      // required.
      if (close == std::string::npos || close == i + 1) return std::nullopt;
      name = params.substr(i + 1, close - i - 1);
      i = close + 1;
      if (i == params.size()) return std::nullopt;
    }
    if (!IsTypeLetter(params[i])) return std::nullopt;
    parameters.push_back({params[i], name, !name.empty()});
    ++i;
  }
  return parameters;
}

const char* TypeName(char type) {
  switch (type) {
    case 'c': return "clip";
    case 'i': return "int";
    case 'b': return "bool";
    case 'f': return "float";
    case 's': return "string";
    case '.': return "any";
    case 'a': return "array";
    default: return "nothing";
  }
}

std::string DescribeParameters(std::span<const Parameter> parameters) {
  std::string text;
  for (const Parameter& p : parameters) {
    if (!text.empty()) text += ", ";
    text += TypeName(p.type);
    if (!p.name.empty()) text += " " + p.name;
  }
  return text;
}

std::optional<std::string> MismatchedArguments(const ScriptFunction& function, std::span<const Value> args) {
  const auto& params = function.parameters;
  const std::string expected = function.name + "(" + DescribeParameters(params) + ")";
  if (args.size() > params.size())
    return expected + " takes " + std::to_string(params.size()) + " argument" + (params.size() == 1 ? "" : "s") +
           ", given " + std::to_string(args.size());
  // The loop runs over the parameters, not the arguments, so that missing ones are noticed. With
  // "c[radius]ii" and just a clip given, radius is skipped and argument 3 is reported.
  for (size_t i = 0; i < params.size(); ++i) {
    if (i >= args.size()) {
      if (params[i].optional) continue;
      return expected + " needs argument " + std::to_string(i + 1) + " (" + TypeName(params[i].type) + ")";
    }
    // An optional parameter that is given must still have the right type.
    if (!Fits(params[i].type, args[i]))
      return expected + ": argument " + std::to_string(i + 1) + " must be " + TypeName(params[i].type) +
             ", given " + TypeName(TypeOf(args[i]));
  }
  return std::nullopt;
}

std::optional<std::string> MismatchedChainedArguments(const ScriptFunction& function,
                                                      std::span<const Value> args) {
  const auto& params = function.parameters;
  // The first parameter must be 'c' itself; '.' is refused here although Fits would take a clip
  // for it.
  if (params.empty() || params.front().type != 'c')
    return function.name + "(" + DescribeParameters(params) + ") cannot be applied to a clip";
  // Leaving the clip out makes the first written argument number 1. For "ci" with two written
  // arguments the message says that it takes 1 argument, given 2.
  const std::span<const Parameter> written(params.begin() + 1, params.end());
  if (args.size() > written.size()) {
    std::string takes = written.empty() ? std::string(" takes no arguments")
                                        : " takes " + std::to_string(written.size()) + " argument" +
                                              (written.size() == 1 ? "" : "s") + " (" + DescribeParameters(written) +
                                              ")";
    return function.name + takes + ", given " + std::to_string(args.size());
  }
  for (size_t i = 0; i < written.size(); ++i) {
    if (i >= args.size()) {
      if (written[i].optional) continue;
      return function.name + "(" + DescribeParameters(written) + ") needs argument " + std::to_string(i + 1) + " (" +
             TypeName(written[i].type) + ")";
    }
    if (!Fits(written[i].type, args[i]))
      return function.name + "(" + DescribeParameters(written) + "): argument " + std::to_string(i + 1) +
             " must be " + TypeName(written[i].type) + ", given " + TypeName(TypeOf(args[i]));
  }
  return std::nullopt;
}

ScriptFunction FunctionTable::At(int index) const {
  const char *name = nullptr, *params = nullptr;
  varkel_host_function(host_, index, &name, &params);
  // Registrations are checked as the module makes them, so this parses.
  return {name, params, index, ParseParameters(params).value_or(std::vector<Parameter>{})};
}

std::optional<ScriptFunction> FunctionTable::Find(const std::string& name) const {
  // Going from the newest registration down makes the first match the latest one, and just that
  // one is parsed.
  for (int i = count_ - 1; i >= 0; --i) {
    const char *registered = nullptr, *params = nullptr;
    varkel_host_function(host_, i, &registered, &params);
    if (SameName(registered, name.c_str())) return At(i);
  }
  return std::nullopt;
}

// Registrations that a later one of the same name hides from Find are listed too.
std::vector<ScriptFunction> FunctionTable::All() const {
  std::vector<ScriptFunction> functions;
  for (int i = 0; i < count_; ++i) functions.push_back(At(i));
  return functions;
}

std::optional<std::string> BadRegistration(varkel_host* host, int index) {
  const char *name = nullptr, *params = nullptr;
  varkel_host_function(host, index, &name, &params);
  // An empty parameter string parses, so a function without parameters is a good registration; an
  // empty name is not.
  if (*name != '\0' && ParseParameters(params)) return std::nullopt;
  return std::string("AddFunction: bad registration of ") + name + " with parameters \"" + params + "\"";
}

}  // namespace varkel
