// The Windows side of the platform layer. Paths and messages are UTF-8
// above this line and wide (UTF-16) below it.
#include <windows.h>

#include <string>
#include <utility>

#include "platform.h"

namespace varkel::platform {

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

// The system's text for an error code, without its trailing line break.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length ? Utf8(buffer, int(length)) : "error " + std::to_string(code);
  ::LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  // Some messages leave a place for the file's name, which callers give.
  if (const size_t insert = message.find("%1"); insert != std::string::npos) message.replace(insert, 2, "the file");
  return message;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loadable modules.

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

LoadedModule::LoadedModule(LoadedModule&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedModule::~LoadedModule() {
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

// ---------------------------------------------------------------------------
// Terminals.

bool IsTerminal(StandardStream stream) {
  const DWORD id = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                   : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                       : STD_ERROR_HANDLE;
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(id), &mode) != 0;
}

}  // namespace varkel::platform
