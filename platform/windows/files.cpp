// Open files, pipes and devices: reads and writes that an interrupt
// cancels.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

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
HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags) {
  return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

namespace {

// Turns a failed read or write into the right exception: Interrupted when
// an interrupt cancelled it.
[[noreturn]] void FailIo(DWORD code) {
  CheckInterrupt();
  Fail(code);
}

}  // namespace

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

void File::CloseIfOwned() noexcept {
  if (owned_ && handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
}

FileKind File::kind() const { return KindOfHandle(Handle(handle_)); }

std::optional<FileIdentity> File::identity() const { return IdentityOfHandle(Handle(handle_)); }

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

}  // namespace varkel::platform
