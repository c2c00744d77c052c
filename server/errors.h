// The frame server's own failures, apart from the script errors the
// environment raises. Each maps to one exit status of `varkel`.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "runtime/clip_errors.h"
#include "y4m/output_errors.h"

namespace varkel {

// A script that does not parse or names what the module lacks: a usage
// error (exit status 2), its message followed by the script with a caret
// under the fault. A factory's refusal stays a ScriptError, shown as the
// factory words it.
class BadScript : public std::runtime_error {
 public:
  explicit BadScript(const std::string& message) : std::runtime_error(message) {}
};

// The plugin module cannot be loaded or registers nothing. Exit status 1.
class ModuleError : public std::runtime_error {
 public:
  explicit ModuleError(const std::string& message) : std::runtime_error(message) {}
};

// A run stopped by an interrupt, after cleaning up: the message says how far
// it got and what became of the output; the process then ends as the
// interrupt would have ended it.
class RunInterrupted : public std::runtime_error {
 public:
  RunInterrupted(platform::Interrupt interrupt, const std::string& message)
      : std::runtime_error(message), interrupt_(interrupt) {}
  platform::Interrupt interrupt() const { return interrupt_; }

 private:
  platform::Interrupt interrupt_;
};

}  // namespace varkel

namespace varkel {

// Options that contradict each other. Exit status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace varkel
