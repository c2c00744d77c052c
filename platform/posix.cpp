// The POSIX (Linux) side of the platform layer.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform.h"

namespace varkel::platform {

// ---------------------------------------------------------------------------
// Loadable modules.

LoadedModule LoadedModule::Open(const std::string& path, std::string& error) {
  // dlopen searches the library path for a name without a slash.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why ? why : "unknown reason";
  }
  return LoadedModule(handle);
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedModule::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

std::string StdcallExportName(const std::string& name, int) { return name; }

std::string ModuleFileName(const std::string& name) { return name + ".so"; }

std::string ExecutablePath() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

// ---------------------------------------------------------------------------
// Terminals.

bool IsTerminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return ::isatty(STDIN_FILENO) != 0;
    case StandardStream::kOutput:
      return ::isatty(STDOUT_FILENO) != 0;
    case StandardStream::kError:
      return ::isatty(STDERR_FILENO) != 0;
  }
  return false;
}

}  // namespace varkel::platform
