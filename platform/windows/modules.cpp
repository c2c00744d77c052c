// Loadable modules: DLLs loaded from exactly the file named.
#include <windows.h>

#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

LoadedModule LoadedModule::Open(const std::string& path, std::string& error) {
  // A full path, with the module's own folder first in the search for the
  // DLLs it imports; a bare name is made relative to the working folder so
  // the DLL search order never finds some other file of that name.
  std::wstring wide = Wide(path);
  if (wide.find_first_of(L"\\/:") == std::wstring::npos) wide = L".\\" + wide;
  wchar_t full[MAX_PATH * 4];
  const DWORD length = ::GetFullPathNameW(wide.c_str(), DWORD(std::size(full)), full, nullptr);
  if (length == 0 || length >= std::size(full)) {
    error = SystemMessage(::GetLastError());
    return LoadedModule();
  }
  // No message box for a file that is not a module.
  const UINT previous_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = ::LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD code = ::GetLastError();
  ::SetErrorMode(previous_mode);
  if (module == nullptr) error = SystemMessage(code);
  return LoadedModule(module);
}

void LoadedModule::Unload() noexcept {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedModule::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string StdcallExportName(const std::string& name, int argument_bytes) {
  // Only the 32-bit x86 convention decorates; x64 has one convention.
  if constexpr (sizeof(void*) == 4) return "_" + name + "@" + std::to_string(argument_bytes);
  return name;
}

std::string ModuleFileName(const std::string& name) { return name + ".dll"; }

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return Utf8(path.data(), int(length));
    path.resize(path.size() * 2);
  }
}

}  // namespace varkel::platform
