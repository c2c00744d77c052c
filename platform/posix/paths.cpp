// What a path names, and whether the user may write it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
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

std::optional<FileIdentity> IdentityOfStat(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

std::optional<FileIdentity> RegularFileIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityOfStat(info);
}

namespace {

// The path the system reached through descriptor `fd`; empty without /proc.
std::string PathOfDescriptor(int fd) {
  char reached[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), reached, PATH_MAX);
  if (length <= 0) return "";
  return std::string(reached, size_t(length));
}

}  // namespace

OutputPlace ResolveOutputPlace(const std::string& path) {
  OutputPlace place;
  struct stat own {};
  place.name_taken = ::lstat(path.c_str(), &own) == 0;
  // O_PATH opens nothing for reading or writing, and follows a link as an
  // open by `>` follows it: the system's own rules for links apply.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    const int error = errno;
    // Only a regular file is replaced, at the name the system reached; a
    // pipe or a device is opened by the name given (the name /proc gives a
    // pipe opens nothing).
    const bool replaced = known && S_ISREG(info.st_mode) && S_ISLNK(own.st_mode);
    const std::string reached = replaced ? PathOfDescriptor(fd) : path;
    ::close(fd);
    if (!known) Fail(error);
    place.kind = KindOfMode(info.st_mode, -1);
    if (place.kind == FileKind::kDevice && S_ISCHR(info.st_mode)) place.kind = KindOfPath(path);
    // Without /proc the link is read again; the system has just allowed
    // following it.
    place.path = reached.empty() ? FollowLinks(path) : reached;
    return place;
  }
  if (errno != ENOENT) Fail(errno);
  place.path = path;
  if (!place.name_taken || !S_ISLNK(own.st_mode)) return place;
  // A dangling link: `>` creates the file it points to, where the system
  // lets it follow the link. Only the system can say where that is, by
  // creating it; it is removed again at once, and the replacement takes its
  // name when the run succeeds.
  const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (made < 0) Fail(errno);
  std::string reached = PathOfDescriptor(made);
  struct stat info {};
  ::fstat(made, &info);
  ::close(made);
  if (reached.empty()) reached = FollowLinks(path);
  // Only a file we just made, still empty, is removed.
  struct stat now {};
  if (::stat(reached.c_str(), &now) == 0 && now.st_ino == info.st_ino && now.st_dev == info.st_dev && now.st_size == 0)
    ::unlink(reached.c_str());
  place.path = reached;
  return place;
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
