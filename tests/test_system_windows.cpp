/*
 * Makes scratch folders, feeds named pipes from a thread and runs programs with their output
 * captured in files. RunProgram opens inheritable handles for the three standard streams, builds
 * one quoted command line and an environment block, waits for the process, and reads the files
 * back after closing its handles. The file names are fixed, so runs in one folder must not
 * overlap.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>

#include "platform/platform.h"
#include "tests/test_system.h"

namespace varkel::test {

namespace {

std::wstring Wide(const std::string& text) { return platform::Utf8Path(text).wstring(); }

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (auto it = argument.begin();; ++it) {
    size_t backslashes = 0;
    for (; it != argument.end() && *it == L'\\'; ++it) ++backslashes;
    if (it == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    // Backslashes are special only in front of a quote. There n of them become 2n + 1, the odd one
    // escaping the quote itself; before any other character they stay as they are.
    quoted.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted.push_back(*it);
  }
  return quoted + L"\"";
}

// Our environment with `extra` added, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  // Keyed by name, so a value in `extra` replaces ours instead of standing beside it.
  std::map<std::wstring, std::wstring> variables;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    // The search starts at the second character because Windows keeps entries whose names begin
    // with an equals sign, such as the current folder of a drive.
    const size_t equals = text.find(L'=', 1);
    if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  ::FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : extra) variables[Wide(name)] = Wide(value);
  std::wstring block;
  // Each entry ends with a zero and one more ends the block, so A=1 and B=2 become A=1, zero, B=2,
  // zero, zero.
  for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
  return block + L'\0';
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable; without it the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string MakeScratchDir(const std::string& prefix) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (;;) {
    const auto path = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random() % 1000000));
    // Returns false when the folder already exists, and another number is then tried, so the
    // folder returned is always a new one.
    if (std::filesystem::create_directory(path)) return platform::Utf8String(path);
  }
}

FeedingPipe::FeedingPipe(const std::string&, std::string bytes) {
  static std::atomic<int> counter{0};
  // Pipe names don't live in folders, so the folder argument goes unused. The process id and the
  // counter keep names apart between test processes and within one.
  path_ = "\\\\.\\pipe\\varkel-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
  // A buffer for all of it: the writer never waits on a reader that stops
  // early.
  const DWORD buffer = DWORD(std::max<size_t>(bytes.size(), 65536));
  // Created here and not on the thread, so the path can be opened as soon as the constructor
  // returns.
  HANDLE pipe = ::CreateNamedPipeW(Wide(path_).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, buffer,
                                   buffer, 0, nullptr);
  feeder_ = std::thread([pipe, bytes = std::move(bytes)] {
    if (pipe == INVALID_HANDLE_VALUE) return;
    // A reader may connect between the pipe's creation and this call. ConnectNamedPipe then fails
    // with ERROR_PIPE_CONNECTED, which is just as good as success.
    if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        if (!::WriteFile(pipe, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr)) break;
        done += written;
      }
      // Closing a server end drops what no reader has taken yet: wait for
      // the reader to finish first.
      ::FlushFileBuffers(pipe);
    }
    ::CloseHandle(pipe);
  });
}

FeedingPipe::~FeedingPipe() {
  // When no reader came, one that reads nothing lets the feeder finish;
  // after a reader the pipe is busy or gone and this fails harmlessly.
  HANDLE reader = ::CreateFileW(Wide(path_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  feeder_.join();
}

Outcome RunProgram(const ProgramRun& run) {
  const std::filesystem::path dir = platform::Utf8Path(run.dir);
  const std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
  // A pipe's name (\\.\pipe\...) is no path within the folder.
  const bool absolute = run.input.rfind("\\\\", 0) == 0 || platform::Utf8Path(run.input).is_absolute();
  // A relative input is taken from the run's folder, as the child's own relative paths are.
  const std::filesystem::path input_path = absolute ? platform::Utf8Path(run.input) : dir / platform::Utf8Path(run.input);
  HANDLE input = Inheritable(run.input.empty() ? L"NUL" : input_path.wstring(), GENERIC_READ, OPEN_EXISTING);
  HANDLE output = Inheritable(out.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE error = Inheritable(err.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  std::wstring command;
  // Kept in a modifiable string because CreateProcessW may write to the command line it is given.
  for (const std::string& argument : run.argv) command += (command.empty() ? L"" : L" ") + QuoteArgument(Wide(argument));
  std::wstring environment = EnvironmentBlock(run.environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  Outcome outcome;
  if (::CreateProcessW(Wide(run.argv[0]).c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), dir.wstring().c_str(), &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    outcome.status = int(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    // The status stays -1 in this case, and the message goes where the program's own errors would
    // be.
    outcome.err = "cannot start " + run.argv[0] + ": error " + std::to_string(::GetLastError());
  }
  // Closed before the files are removed, since a deleted file stays until its last handle is
  // closed.
  for (HANDLE handle : {input, output, error})
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  outcome.out = ReadWholeFile(platform::Utf8String(out));
  // Appends, so that a message about a failed start is not overwritten.
  outcome.err += ReadWholeFile(platform::Utf8String(err));
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

const char* NullDevice() { return "NUL"; }

bool HavePosixShell() { return false; }

}  // namespace varkel::test
