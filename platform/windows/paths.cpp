// What a path names, and whether the user may write it.
#include <windows.h>

#include <cstdint>
#include <optional>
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

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FileIdentity> RegularFileIdentity(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0) return std::nullopt;  // pipes and devices
  HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto identity = IdentityOfHandle(handle);
  ::CloseHandle(handle);
  return identity;
}

// The system follows a link when the file is opened, as `>` would.
OutputPlace ResolveOutputPlace(const std::string& path) {
  OutputPlace place;
  place.kind = KindOfPath(path);
  if (place.kind == FileKind::kMissing) {
    // A name the file system cannot take says so when asked for.
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILENAME_EXCED_RANGE)
      Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  place.path = FollowLinks(path);
  place.name_taken = place.kind != FileKind::kMissing;
  return place;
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
