// What a path names, and whether the user may write it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace varkel::platform {

// Answers questions about a path by asking the system afresh each time, keeping nothing between
// calls. Only FollowLinks throws on failure; the others fold it into their result.
unsigned InodeFlags(const std::string& path) {
  // O_NONBLOCK keeps a FIFO without a writer from holding up the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return unsigned(flags);
}

FileKind KindOfPath(const std::string& path) {
  struct stat info {};
  // Any failure counts as missing, a dangling link or a directory closed to the user included.
  if (::stat(path.c_str(), &info) != 0) return FileKind::kMissing;
  if (S_ISCHR(info.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const FileKind kind = KindOfMode(info.st_mode, fd);
    if (fd >= 0) ::close(fd);
    return kind;
  }
  return KindOfMode(info.st_mode, -1);
}

std::string FollowLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current(path);
  // A chain of 39 links still resolves; a longer one, or a circle, ends in ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current.string();
    std::error_code error;
    const fs::path target = fs::read_symlink(current, error);
    if (error) Fail(error.value());
    // A relative target starts from the link's own directory: /a/link to ../b becomes /a/../b.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  Fail(ELOOP);
}

std::string WhyUserMayNotWrite(const std::string& path) {
  if (::access(path.c_str(), W_OK) == 0) return "";
  // Saved at once, since later calls may change errno.
  const int error = errno;
  std::string why = std::strerror(error);
  if (error == EPERM && (InodeFlags(path) & FS_IMMUTABLE_FL)) why += " (the file is immutable)";
  return why;
}

}  // namespace varkel::platform
