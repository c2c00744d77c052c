// What the process is given: its standard streams, arguments and
// environment.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

namespace {

// The console's output code page before we set UTF-8; 0 when unchanged.
UINT console_code_page = 0;

}  // namespace

void RestoreConsoleCodePage() {
  if (console_code_page != 0) ::SetConsoleOutputCP(std::exchange(console_code_page, 0));
}

bool IsTerminal(StandardStream stream) {
  const DWORD id = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                   : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                       : STD_ERROR_HANDLE;
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(id), &mode) != 0;
}

void UseBinaryStandardStreams() {
  // The C library's text mode would turn every 0x0A byte of a frame into
  // two bytes on output and drop 0x0D bytes on input; messages on standard
  // error end in '\n' as they do elsewhere.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Messages and file names are UTF-8; the console gets its own code page
  // back when we end.
  const UINT previous = ::GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    console_code_page = previous;
    std::atexit(RestoreConsoleCodePage);
  }
}

// A standard handle the parent left closed stays null: files opened later
// get handles of their own and never stand in for it.
void ReserveStandardStreams() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i], -1));
  ::LocalFree(wide);
  return arguments;
}

std::string EnvironmentVariable(const char* name) {
  const std::wstring wide_name = Wide(name);
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  return Utf8(value.data(), int(std::min(written, length)));
}

File File::Standard(StandardStream stream) {
  const DWORD id = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                   : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                       : STD_ERROR_HANDLE;
  HANDLE handle = ::GetStdHandle(id);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    throw StandardStreamClosed(stream);
  }
  return File(Stored(handle), false);
}

}  // namespace varkel::platform
