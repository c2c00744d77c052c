// Text across the layer: UTF-8 above it, UTF-16 below, and the system's
// messages in the words they have on POSIX systems where users meet them.
#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const wchar_t* text, int length) {
  if (length < 0) length = int(std::wcslen(text));
  if (length <= 0) return {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

namespace {

// The system's text for an error code, without its trailing line break.
std::string SystemText(DWORD code) {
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

// The failures a user meets most often read as they do on POSIX systems,
// so that messages do not depend on the platform; the rest in Windows's
// own words.
std::string SystemMessage(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "Broken pipe";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    default:
      return SystemText(code);
  }
}

Error ErrorOf(DWORD code) {
  Error::Kind kind = Error::Kind::kOther;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = Error::Kind::kNotFound;
  else if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) kind = Error::Kind::kBrokenPipe;
  else if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) kind = Error::Kind::kUnsupported;
  return Error(kind, SystemMessage(code));
}

}  // namespace varkel::platform
