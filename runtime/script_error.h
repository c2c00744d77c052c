#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace varkel {

// A script error: what the host reports for bad scripts and arguments, and
// what a function or clip raises for a clip it cannot make or serve.
class ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& message) : std::runtime_error(message) {}
};

// Raises ScriptError with printf-style text, as a module's ThrowError
// would word it.
[[noreturn]] inline void
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ThrowScriptError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  throw ScriptError(text);
}

}  // namespace varkel
