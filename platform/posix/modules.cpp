// Loadable modules, through the dynamic loader.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace varkel::platform {

namespace {

// The processor an ELF file is built for (its e_machine), or 0 when it is
// not ELF.
unsigned ElfMachine(const std::string& path) {
  unsigned char head[20] = {};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "\x7f" "ELF", 4) != 0) return 0;
  return head[5] == 2 ? unsigned(head[18]) << 8 | head[19] : unsigned(head[18]) | unsigned(head[19]) << 8;
}

std::string MachineName(unsigned machine) {
  switch (machine) {
    case 3: return "x86";
    case 40: return "ARM";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    default: return "ELF machine " + std::to_string(machine);
  }
}

}  // namespace

LoadedModule LoadedModule::Open(const std::string& path, std::string& error) {
  // dlopen searches the library path for a name without a slash.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why ? why : "unknown reason";
    // The loader calls a module for another processor missing.
    const unsigned theirs = ElfMachine(open_path), ours = ElfMachine("/proc/self/exe");
    if (theirs != 0 && ours != 0 && theirs != ours)
      error = "it is built for " + MachineName(theirs) + ", and this program for " + MachineName(ours);
  }
  return LoadedModule(handle);
}

void LoadedModule::Unload() noexcept {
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

}  // namespace varkel::platform
