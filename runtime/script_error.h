#pragma once

#include <stdexcept>
#include <string>

namespace varkel {

// A script error: what IScriptEnvironment::ThrowError raises, and what the
// host reports for bad scripts and arguments.
class ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace varkel
