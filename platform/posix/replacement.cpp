// Files that take the place of a target only once complete.
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace varkel::platform {

namespace {

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : std::string(".");
}

constexpr std::string_view kHiddenMark = ".varkel-";
constexpr size_t kHiddenSuffix = 6;

// A hidden name beside the target that nothing has yet: ".NAME.varkel-XXXXXX",
// NAME cut short (at a character's start) where the whole would be longer
// than a file name may be.
std::string HiddenNameBeside(const std::string& target) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::string suffix(kHiddenSuffix, 'x');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  const std::filesystem::path folder(FolderOf(target));
  std::string base = std::filesystem::path(target).filename().string();
  const size_t room = NAME_MAX - 1 - kHiddenMark.size() - kHiddenSuffix;
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return (folder / ("." + base + std::string(kHiddenMark) + suffix)).string();
}

bool InOurGroups(gid_t group) {
  if (group == ::getegid()) return true;
  std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(int(groups.size()), groups.data());
  return std::find(groups.begin(), groups.begin() + std::max(count, 0), group) != groups.begin() + std::max(count, 0);
}

// Named temporaries of earlier runs at `target` that were killed: no run
// holds their lock, and they have not been touched for a while (a run
// locks its temporary just after making it).
void RemoveStaleTemporaries(const std::string& target) {
  const std::string base = std::filesystem::path(target).filename().string();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FolderOf(target), error)) {
    const std::string name = entry.path().filename().string();
    const size_t mark = name.size() >= kHiddenMark.size() + kHiddenSuffix + 1
                            ? name.size() - kHiddenMark.size() - kHiddenSuffix
                            : std::string::npos;
    if (mark == std::string::npos || name[0] != '.' || name.compare(mark, kHiddenMark.size(), kHiddenMark) != 0 ||
        !std::string_view(base).starts_with(std::string_view(name).substr(1, mark - 1)) || mark - 1 == 0)
      continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime + 60 < ::time(nullptr) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

// Gives the unnamed file `fd` the name `name`, failing with EEXIST when the
// name is taken.
int LinkUnnamed(int fd, const std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  // Without /proc; needs CAP_DAC_READ_SEARCH.
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

}  // namespace

std::string WhyNotReplaceable(const std::string& target) {
  const std::string folder = FolderOf(target);
  struct stat file {}, dir {};
  const bool exists = ::stat(target.c_str(), &file) == 0;
  if (::stat(folder.c_str(), &dir) != 0) return "";  // the replacement says why
  if (exists) {
    const unsigned flags = InodeFlags(target);
    if (flags & FS_APPEND_FL) throw Error(Error::Kind::kOther, std::string(std::strerror(EPERM)) + " (the file is append-only)");
    if (flags & FS_IMMUTABLE_FL) throw Error(Error::Kind::kOther, std::string(std::strerror(EPERM)) + " (the file is immutable)");
  }
  const unsigned folder_flags = InodeFlags(folder);
  if (folder_flags & FS_APPEND_FL) return "its folder is append-only";
  // A new file needs what a replacement needs; the replacement says why not.
  if (!exists) return "";
  if (folder_flags & FS_IMMUTABLE_FL) return "its folder is immutable";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "its folder is not writable";
  const uid_t me = ::geteuid();
  if (me == 0) return "";
  if ((dir.st_mode & S_ISVTX) && file.st_uid != me && dir.st_uid != me)
    return "the sticky bit of its folder keeps another user's file from being replaced";
  if (file.st_uid != me) return "it belongs to another user, and a new file would not";
  if (!InOurGroups(file.st_gid)) return "its group is not one of ours, and a new file's would be";
  return "";
}

Replacement Replacement::Create(const std::string& target) {
  RemoveStaleTemporaries(target);
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;
  const mode_t mode = exists ? mode_t(info.st_mode & 07777) : NewFileMode();
  Replacement replacement;
  replacement.target_ = target;
  // VARKEL_NO_TMPFILE takes the path of file systems without O_TMPFILE,
  // for the tests of the named temporary.
  int fd = ::getenv("VARKEL_NO_TMPFILE") ? -1 : ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    // File systems without O_TMPFILE say so in several ways (EOPNOTSUPP,
    // EISDIR, EINVAL); a named temporary tells the real reason if any.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      std::string name = HiddenNameBeside(target);
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        replacement.temp_path_ = name;
        const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) replacement.folder_ = File(folder, true);
        // Held while the run lives: a later run removes the temporary only
        // once nobody holds it.
        ::flock(fd, LOCK_EX | LOCK_NB);
      } else if (errno != EEXIST) {
        Fail(errno);
      }
    }
    if (fd < 0) Fail(EEXIST);
  }
  replacement.file_ = File(fd, true);
  replacement.done_ = false;
  // The target's owner and group, as `>` keeps them (where we may: only
  // root gives a file away), then exactly its permissions: creation applied
  // the umask to them, and a change of owner clears set-ID bits.
  if (exists && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
    [[maybe_unused]] const int ignored = ::fchown(fd, info.st_uid, info.st_gid);
  }
  ::fchmod(fd, mode);
  return replacement;
}

void Replacement::Commit() {
  if (done_) return;
  std::string named = temp_path_;
  if (named.empty()) {
    for (int attempt = 0; named.empty() && attempt < 100; ++attempt) {
      std::string name = HiddenNameBeside(target_);
      const int error = LinkUnnamed(Descriptor(file_.handle_), name);
      if (error == 0) named = name;
      else if (error != EEXIST) Fail(error);
    }
    if (named.empty()) Fail(EEXIST);
    temp_path_ = named;
  }
  file_.Close();
  if (::rename(named.c_str(), target_.c_str()) != 0) Fail(errno);
  temp_path_.clear();
  done_ = true;
}

void Replacement::RemoveTemporary() noexcept {
  const std::string name = std::filesystem::path(temp_path_).filename().string();
  if (folder_) ::unlinkat(Descriptor(folder_.handle_), name.c_str(), 0);
  else ::unlink(temp_path_.c_str());
}

}  // namespace varkel::platform
