// What writing an output can raise, from the y4m writer up to the run.
#pragma once

#include <stdexcept>
#include <string>

namespace varkel {

// The output cannot be created or written. Exit status 1.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

// The reader of our output went away; the run ends without a message.
class BrokenPipe : public std::runtime_error {
 public:
  BrokenPipe() : std::runtime_error("output pipe closed") {}
};

}  // namespace varkel
