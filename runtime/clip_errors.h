// What a clip of the runtime raises for a frame it cannot give. Each is
// one kind of varkel_error (host_abi.h), so that it crosses the module
// interface as a value and is raised again as itself on the runtime's side.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace varkel {

// Bad input: a malformed y4m stream, a missing file, a request a pipe cannot
// serve. Exit status 1.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// Raised by a source of open-ended length when asked for a frame past the
// real end of its stream; the frame pump stops there. It is a host-side
// signal, never shown to the user.
class EndOfStream : public std::exception {
 public:
  const char* what() const noexcept override { return "end of stream"; }
};

}  // namespace varkel
