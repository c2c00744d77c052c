// What a path names, and whether the user may write it.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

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

}  // namespace varkel::platform
