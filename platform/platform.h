// What Varkel asks of the operating system. Everything above this header is
// the same on every platform; posix.cpp and windows.cpp each implement it,
// and the build compiles exactly one of them. Errors cross this line as
// text in the platform's own words, so callers print the same messages
// everywhere.
#pragma once

#include <string>

namespace varkel::platform {

// ---------------------------------------------------------------------------
// Loadable modules.

// A module loaded from exactly the file named: a bare name never sends the
// loader searching a library path for some other file of that name.
class LoadedModule {
 public:
  // An empty handle and the loader's reason in `error` when the file cannot
  // be loaded as a module.
  static LoadedModule Open(const std::string& path, std::string& error);

  LoadedModule() = default;
  LoadedModule(LoadedModule&& other) noexcept;
  LoadedModule& operator=(LoadedModule&& other) noexcept;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule();

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an exported symbol, under the name the module's export
  // table gives it; null when there is none.
  void* Symbol(const char* name) const;

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The name under which a module exports an extern "C" stdcall function
// whose arguments take `argument_bytes`: decorated ("_NAME@8") on 32-bit
// Windows, `name` itself elsewhere.
std::string StdcallExportName(const std::string& name, int argument_bytes);

// The file name a module of ours has on this platform ("NAME.so", "NAME.dll").
std::string ModuleFileName(const std::string& name);

// The running executable's full path; empty when the system cannot say.
std::string ExecutablePath();

// ---------------------------------------------------------------------------
// Terminals.

enum class StandardStream { kInput, kOutput, kError };

// Whether the stream is an interactive terminal (a console on Windows).
bool IsTerminal(StandardStream stream);

}  // namespace varkel::platform
