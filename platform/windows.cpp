// The Windows side of the platform layer. Paths and messages are UTF-8
// above this line and wide (UTF-16) below it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
  if (length < 0) length = int(std::wcslen(text));
  if (length <= 0) return {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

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

[[noreturn]] void Fail(DWORD code) { throw ErrorOf(code); }
[[noreturn]] void FailLast() { Fail(::GetLastError()); }

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t Stored(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

FileKind KindOfHandle(HANDLE handle) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileKind::kDirectory;
      return FileKind::kRegular;
    }
    case FILE_TYPE_PIPE:
      return FileKind::kPipe;
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      return ::GetConsoleMode(handle, &mode) ? FileKind::kTerminal : FileKind::kDevice;
    }
    default:
      return FileKind::kDevice;
  }
}

// Opens with every kind of sharing, so that we never stand in the way of
// another program; directories open too, so that callers can say what they
// are.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags = 0) {
  return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// ---------------------------------------------------------------------------
// Interrupt state. The console runs the control handler on a thread of its
// own: it records the event and cancels the blocking read or write of the
// thread that caught interrupts, which then cleans up and ends the process.

std::atomic<int> pending_interrupt{int(Interrupt::kNone)};
HANDLE io_thread = nullptr;

Interrupt InterruptOfEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return Interrupt::kInterrupt;
    case CTRL_CLOSE_EVENT:
      return Interrupt::kHangUp;
    default:
      return Interrupt::kTerminate;
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int none = int(Interrupt::kNone);
  pending_interrupt.compare_exchange_strong(none, int(InterruptOfEvent(event)));
  if (io_thread != nullptr) ::CancelSynchronousIo(io_thread);
  // After a close, logoff or shutdown event the system ends the process
  // as soon as this returns: wait here while the I/O thread cleans up and
  // ends it itself (the system allows a few seconds).
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(10000);
  return TRUE;
}

// Turns a failed read or write into the right exception: Interrupted when
// an interrupt cancelled it.
[[noreturn]] void FailIo(DWORD code) {
  CheckInterrupt();
  Fail(code);
}

// The console's output code page before we set UTF-8; 0 when unchanged.
UINT console_code_page = 0;

void RestoreConsoleCodePage() {
  if (console_code_page != 0) ::SetConsoleOutputCP(std::exchange(console_code_page, 0));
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

// ---------------------------------------------------------------------------
// Terminals.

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

// ---------------------------------------------------------------------------
// Paths.

FileKind KindOfPath(const std::string& path) {
  // Opening a named pipe to look at it would connect to it and use up the
  // instance its server waits with.
  if (path.rfind("\\\\.\\pipe\\", 0) == 0) return FileKind::kPipe;
  HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
      return FileKind::kMissing;
    // Something is there that we may not open: say what its attributes say.
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
  }
  const FileKind kind = KindOfHandle(handle);
  ::CloseHandle(handle);
  return kind;
}

// Links are rare on Windows and the system follows them when a file is
// opened; a replacement moves over the link itself.
std::string FollowLinks(const std::string& path) { return path; }

std::string WhyUserMayNotWrite(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return "Permission denied";
  HANDLE handle = OpenPath(path, GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_ACCESS_DENIED ? "Permission denied" : "";
  ::CloseHandle(handle);
  return "";
}

// A move replaces any file the user may write.
std::string WhyNotReplaceable(const std::string&) { return ""; }

// ---------------------------------------------------------------------------
// Files.

File File::OpenForReading(const std::string& path) {
  HANDLE handle = OpenPath(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) FailLast();
  return File(Stored(handle), true);
}

File File::OpenForWriting(const std::string& path) {
  HANDLE handle = OpenPath(path, GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) FailLast();
  return File(Stored(handle), true);
}

File File::OpenForOverwriting(const std::string& path) {
  HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) FailLast();
  return File(Stored(handle), true);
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

void File::CloseIfOwned() noexcept {
  if (owned_ && handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
}

FileKind File::kind() const { return KindOfHandle(Handle(handle_)); }

int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Handle(handle_), &size)) FailLast();
  return int64_t(size.QuadPart);
}

int64_t File::Position() const {
  if (KindOfHandle(Handle(handle_)) != FileKind::kRegular) return -1;
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(Handle(handle_), zero, &position, FILE_CURRENT)) return -1;
  return int64_t(position.QuadPart);
}

size_t File::Read(void* dst, size_t size) {
  // ReadFile takes 32-bit counts.
  const DWORD wanted = DWORD(std::min<size_t>(size, 1u << 30));
  for (;;) {
    CheckInterrupt();
    DWORD got = 0;
    if (::ReadFile(Handle(handle_), dst, wanted, &got, nullptr)) {
      // A console gives 0 bytes for Ctrl-C as well as for the end.
      CheckInterrupt();
      return got;
    }
    const DWORD code = ::GetLastError();
    // The writer of a pipe has closed it: the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    if (code == ERROR_OPERATION_ABORTED && PendingInterrupt() == Interrupt::kNone) continue;
    FailIo(code);
  }
}

size_t File::ReadAt(int64_t offset, void* dst, size_t size) const {
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const uint64_t position = uint64_t(offset) + done;
    at.Offset = DWORD(position);
    at.OffsetHigh = DWORD(position >> 32);
    DWORD got = 0;
    const DWORD wanted = DWORD(std::min<size_t>(size - done, 1u << 30));
    // On a synchronous handle this moves the file position, which the
    // reader of a regular file never relies on.
    if (!::ReadFile(Handle(handle_), static_cast<uint8_t*>(dst) + done, wanted, &got, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      Fail(code);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

namespace {

void WriteBytes(HANDLE handle, const uint8_t* data, size_t size) {
  while (size > 0) {
    CheckInterrupt();
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<size_t>(size, 1u << 30));
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_OPERATION_ABORTED && PendingInterrupt() == Interrupt::kNone) continue;
      FailIo(code);
    }
    data += written;
    size -= written;
  }
}

// Windows has no gather write for ordinary handles: small pieces (rows of
// a frame) are gathered into one buffer so that each system call moves a
// good amount; large ones go out directly.
constexpr size_t kGatherBytes = size_t(1) << 20;

}  // namespace

void File::WriteAll(std::span<const ByteSpan> pieces) {
  // One buffer per call, not per thread: mingw-w64 frees a thread's
  // thread_local storage before it runs their destructors.
  std::vector<uint8_t> gathered;
  const auto flush = [&] {
    WriteBytes(Handle(handle_), gathered.data(), gathered.size());
    gathered.clear();
  };
  for (const ByteSpan& piece : pieces) {
    const auto* bytes = static_cast<const uint8_t*>(piece.data);
    if (piece.size >= kGatherBytes / 4) {
      flush();
      WriteBytes(Handle(handle_), bytes, piece.size);
      continue;
    }
    if (gathered.size() + piece.size > kGatherBytes) flush();
    gathered.insert(gathered.end(), bytes, bytes + piece.size);
  }
  flush();
}

// An anonymous pipe's buffer is fixed when the pipe is made.
void File::EnlargePipeBuffer() {}

void File::Close() {
  if (!owned_ || handle_ == kNoHandle) return;
  HANDLE handle = Handle(std::exchange(handle_, kNoHandle));
  owned_ = false;
  if (!::CloseHandle(handle)) FailLast();
}

// ---------------------------------------------------------------------------
// Mapped regions.

// A file with a view mapped cannot be cut shorter on Windows (the system
// refuses with ERROR_USER_MAPPED_FILE), so no page of a region is ever lost.
MappedRegion MappedRegion::Map(const File& file, int64_t offset, size_t size, std::atomic<bool>*) {
  MappedRegion region;
  if (size == 0) return region;
  // Views start on the allocation granularity (64 KiB), not the page.
  static const int64_t granularity = [] {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    return int64_t(system.dwAllocationGranularity);
  }();
  const int64_t aligned = offset / granularity * granularity;
  const size_t length = size + size_t(offset - aligned);
  HANDLE mapping = ::CreateFileMappingW(Handle(file.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) FailLast();
  void* base = ::MapViewOfFile(mapping, FILE_MAP_READ, DWORD(uint64_t(aligned) >> 32), DWORD(aligned), length);
  const DWORD code = ::GetLastError();
  // The view keeps the mapping object alive.
  ::CloseHandle(mapping);
  if (base == nullptr) Fail(code);
  region.base_ = base;
  region.mapped_ = length;
  region.data_ = static_cast<const uint8_t*>(base) + (offset - aligned);
  region.size_ = size;
  return region;
}

void MappedRegion::Unmap() noexcept {
  if (base_ != nullptr) ::UnmapViewOfFile(base_);
}

// ---------------------------------------------------------------------------
// Replacements.

namespace {

// A hidden name beside the target that nothing has yet: ".NAME.varkel-XXXXXX".
std::wstring HiddenNameBeside(const std::filesystem::path& target) {
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::wstring suffix(6, L'x');
  for (wchar_t& c : suffix) c = kLetters[random() % (std::size(kLetters) - 1)];
  return (target.parent_path() / (L"." + target.filename().wstring() + L".varkel-" + suffix)).wstring();
}

// Marks an open file to be deleted when its last handle closes, or takes
// the mark back. With the mark set, not even a killed process leaves the
// temporary behind.
bool MarkForDeletion(HANDLE handle, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

Replacement Replacement::Create(const std::string& target) {
  const std::filesystem::path path(Wide(target));
  Replacement replacement;
  replacement.target_ = target;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring name;
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    name = HiddenNameBeside(path);
    handle = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) FailLast();
  }
  if (handle == INVALID_HANDLE_VALUE) Fail(ERROR_FILE_EXISTS);
  MarkForDeletion(handle, true);
  replacement.temp_path_ = Utf8(name.data(), int(name.size()));
  replacement.file_ = File(Stored(handle), true);
  replacement.done_ = false;
  return replacement;
}

void Replacement::Commit() {
  if (done_) return;
  // Where the mark could not be set or taken back, closing keeps or drops
  // the file accordingly and the move below says what happened.
  MarkForDeletion(Handle(file_.handle_), false);
  file_.Close();
  const std::wstring from = Wide(temp_path_), to = Wide(target_);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(from.c_str());
    temp_path_.clear();
    done_ = true;
    Fail(code);
  }
  // The new file is not a temporary any more.
  ::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
  temp_path_.clear();
  done_ = true;
}

void Replacement::RemoveTemporary() noexcept { ::DeleteFileW(Wide(temp_path_).c_str()); }

// ---------------------------------------------------------------------------
// Interrupts.

void CatchInterrupts() {
  if (io_thread == nullptr)
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &io_thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

Interrupt PendingInterrupt() { return Interrupt(pending_interrupt.load(std::memory_order_relaxed)); }

std::string InterruptName(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kInterrupt: return "Ctrl-C";
    case Interrupt::kTerminate: return "logoff or shutdown";
    case Interrupt::kHangUp: return "console closed";
    case Interrupt::kBrokenPipe: return "broken pipe";
    case Interrupt::kOther:
    case Interrupt::kNone: break;
  }
  return "no interrupt";
}

// Console events arrive on a thread of their own, never on a worker.
void KeepInterruptsFromThisThread() {}

void EndProcessAs(Interrupt interrupt) {
  std::fflush(nullptr);
  // ExitProcess runs no exit handlers (and no destructors, with workers
  // perhaps still running): the console's code page goes back here.
  RestoreConsoleCodePage();
  // What a console program ended by Ctrl-C reports.
  constexpr UINT kControlCExit = 0xC000013A;
  ::ExitProcess(interrupt == Interrupt::kNone ? 1 : kControlCExit);
}

}  // namespace varkel::platform
