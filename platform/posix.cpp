// The POSIX (Linux) side of the platform layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform.h"

namespace varkel::platform {

// ---------------------------------------------------------------------------
// Loadable modules.

namespace {

// The processor an ELF file is built for (its e_machine), or 0 when it is
// not ELF.
unsigned ElfMachine(const std::string& path) {
  unsigned char head[20] = {};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "\x7f" "ELF", 4) != 0) return 0;
  return head[5] == 2 ? unsigned(head[18]) << 8 | head[19] : unsigned(head[18]) | unsigned(head[19]) << 8;
}

std::string MachineName(unsigned machine) {
  switch (machine) {
    case 3: return "x86";
    case 40: return "ARM";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    default: return "ELF machine " + std::to_string(machine);
  }
}

}  // namespace

LoadedModule LoadedModule::Open(const std::string& path, std::string& error) {
  // dlopen searches the library path for a name without a slash.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why ? why : "unknown reason";
    // The loader calls a module for another processor missing.
    const unsigned theirs = ElfMachine(open_path), ours = ElfMachine("/proc/self/exe");
    if (theirs != 0 && ours != 0 && theirs != ours)
      error = "it is built for " + MachineName(theirs) + ", and this program for " + MachineName(ours);
  }
  return LoadedModule(handle);
}

void LoadedModule::Unload() noexcept {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedModule::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

std::string StdcallExportName(const std::string& name, int) { return name; }

std::string ModuleFileName(const std::string& name) { return name + ".so"; }

std::string ExecutablePath() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

// ---------------------------------------------------------------------------
// Terminals.

bool IsTerminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return ::isatty(STDIN_FILENO) != 0;
    case StandardStream::kOutput:
      return ::isatty(STDOUT_FILENO) != 0;
    case StandardStream::kError:
      return ::isatty(STDERR_FILENO) != 0;
  }
  return false;
}

void UseBinaryStandardStreams() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

namespace {
bool standard_closed[3] = {false, false, false};
}  // namespace

void ReserveStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    standard_closed[fd] = true;
    // The lowest free number is this one. Output to the placeholder fails
    // (ENOSPC), as writing to the closed stream would have.
    const int placeholder = fd == 0 ? ::open("/dev/null", O_RDONLY) : ::open("/dev/full", O_WRONLY);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

// ---------------------------------------------------------------------------
// Errors.

namespace {

Error ErrorOf(int error) {
  Error::Kind kind = Error::Kind::kOther;
  if (error == ENOENT) kind = Error::Kind::kNotFound;
  else if (error == EPIPE) kind = Error::Kind::kBrokenPipe;
  else if (error == EOPNOTSUPP || error == ENOTSUP) kind = Error::Kind::kUnsupported;
  return Error(kind, std::strerror(error));
}

[[noreturn]] void Fail(int error) { throw ErrorOf(error); }

// The inode flags (chattr's) of what `path` names; 0 where they cannot be read.
unsigned InodeFlags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  return unsigned(flags);
}

int Descriptor(intptr_t handle) { return int(handle); }

FileKind KindOfMode(mode_t mode, int fd) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::kPipe;
  if (S_ISCHR(mode) && fd >= 0 && ::isatty(fd)) return FileKind::kTerminal;
  return FileKind::kDevice;
}

// ---------------------------------------------------------------------------
// Interrupt state. The handler only records the signal and wakes threads
// that wait on a pipe, through a pipe of our own (the self-pipe trick):
// the thread the kernel picks for the signal may not be the one waiting.

std::atomic<int> pending_signal{0};
int wake_read = -1, wake_write = -1;

// Every signal whose default ends the process and that does not report a
// fault of the program itself.
constexpr int kCaughtSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,   SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

void OnSignal(int signal, siginfo_t* info, void*) {
  // Our own write to a pipe whose reader has gone raises SIGPIPE too, and
  // one past the file size limit SIGXFSZ; that write fails with EPIPE or
  // EFBIG, which the writer reports. Only such a signal sent by someone
  // else is an interrupt.
  if ((signal == SIGPIPE || signal == SIGXFSZ) && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid())
    return;
  const int saved = errno;
  int none = 0;
  pending_signal.compare_exchange_strong(none, signal);
  if (wake_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
  }
  errno = saved;
}

int SignalOf(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kInterrupt: return SIGINT;
    case Interrupt::kTerminate: return SIGTERM;
    case Interrupt::kHangUp: return SIGHUP;
    case Interrupt::kBrokenPipe: return SIGPIPE;
    case Interrupt::kOther: return pending_signal.load();
    case Interrupt::kNone: break;
  }
  return 0;
}

// Waits until `fd` is ready for `events` or an interrupt arrives.
void WaitFor(int fd, short events) {
  if (wake_read < 0) return;
  for (;;) {
    CheckInterrupt();
    pollfd fds[2] = {{fd, events, 0}, {wake_read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) Fail(errno);
    CheckInterrupt();
    if (ready > 0 && fds[0].revents != 0) return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths.

FileKind KindOfPath(const std::string& path) {
  struct stat info {};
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
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current.string();
    std::error_code error;
    const fs::path target = fs::read_symlink(current, error);
    if (error) Fail(error.value());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  Fail(ELOOP);
}

std::string WhyUserMayNotWrite(const std::string& path) {
  if (::access(path.c_str(), W_OK) == 0) return "";
  const int error = errno;
  std::string why = std::strerror(error);
  if (error == EPERM && (InodeFlags(path) & FS_IMMUTABLE_FL)) why += " (the file is immutable)";
  return why;
}

// ---------------------------------------------------------------------------
// Files.

namespace {

// Opening a FIFO waits for its other end; an interrupt ends the wait.
int OpenWaiting(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) Fail(errno);
    CheckInterrupt();
  }
}

}  // namespace

File File::OpenForReading(const std::string& path) { return File(OpenWaiting(path, O_RDONLY), true); }

File File::OpenForWriting(const std::string& path) { return File(OpenWaiting(path, O_WRONLY | O_NOCTTY), true); }

File File::OpenForOverwriting(const std::string& path) {
  return File(OpenWaiting(path, O_WRONLY | O_NOCTTY | O_CREAT | O_TRUNC, 0666), true);
}

File File::Standard(StandardStream stream) {
  const int fd = stream == StandardStream::kInput ? STDIN_FILENO
                 : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                     : STDERR_FILENO;
  if (standard_closed[fd] || ::fcntl(fd, F_GETFD) < 0) {
    throw StandardStreamClosed(stream);
  }
  return File(fd, false);
}

void File::CloseIfOwned() noexcept {
  if (owned_ && handle_ != kNoHandle) ::close(Descriptor(handle_));
}

FileKind File::kind() const {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0) Fail(errno);
  return KindOfMode(info.st_mode, Descriptor(handle_));
}

int64_t File::Size() const {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0) Fail(errno);
  return int64_t(info.st_size);
}

int64_t File::Position() const {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return int64_t(::lseek(Descriptor(handle_), 0, SEEK_CUR));
}

size_t File::Read(void* dst, size_t size) {
  const int fd = Descriptor(handle_);
  for (;;) {
    WaitFor(fd, POLLIN);
    const ssize_t got = ::read(fd, dst, size);
    if (got >= 0) return size_t(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    Fail(errno);
  }
}

size_t File::ReadAt(int64_t offset, void* dst, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(Descriptor(handle_), static_cast<uint8_t*>(dst) + done, size - done,
                                off_t(offset + int64_t(done)));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    done += size_t(got);
  }
  return done;
}

void File::WriteAll(std::span<const ByteSpan> pieces) {
  const int fd = Descriptor(handle_);
  std::vector<iovec> vec;
  vec.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t first = 0, skip = 0;  // bytes of pieces[first] already written
  while (first < pieces.size()) {
    vec.clear();
    for (size_t i = first; i < pieces.size() && vec.size() < IOV_MAX; ++i) {
      const size_t offset = i == first ? skip : 0;
      if (pieces[i].size > offset)
        vec.push_back(iovec{const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[i].data)) + offset,
                            pieces[i].size - offset});
    }
    if (vec.empty()) return;
    const ssize_t written = ::writev(fd, vec.data(), int(vec.size()));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        CheckInterrupt();
        if (errno == EAGAIN) WaitFor(fd, POLLOUT);
        continue;
      }
      Fail(errno);
    }
    size_t left = size_t(written) + skip;
    while (first < pieces.size() && left >= pieces[first].size) left -= pieces[first++].size;
    skip = left;
    CheckInterrupt();
  }
}

void File::EnlargePipeBuffer() {
  const int fd = Descriptor(handle_);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  long wanted = 1L << 20;
  if (std::ifstream limit("/proc/sys/fs/pipe-max-size"); limit) limit >> wanted;
  const long current = ::fcntl(fd, F_GETPIPE_SZ);
  // Above the limit only a privileged process succeeds; below it a user
  // may still be held back by the per-user budget, so smaller sizes follow.
  for (long size = wanted; size > current && size >= 65536; size /= 2)
    if (::fcntl(fd, F_SETPIPE_SZ, int(size)) >= 0) return;
}

void File::Close() {
  if (!owned_ || handle_ == kNoHandle) return;
  const int fd = Descriptor(std::exchange(handle_, kNoHandle));
  owned_ = false;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno);
}

// ---------------------------------------------------------------------------
// Mapped regions.

namespace {

// Regions whose pages may vanish under them. The SIGBUS handler looks its
// fault up here, without locks: a slot is claimed by setting `begin`, then
// filled, and emptied before the region is unmapped.
struct Guard {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<std::atomic<bool>*> lost{nullptr};
};
constexpr int kGuards = 1024;
Guard guards[kGuards];
constexpr uintptr_t kClaimed = 1;
const uintptr_t kPageSize = uintptr_t(::sysconf(_SC_PAGESIZE));

void OnBusError(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guard& guard : guards) {
    const uintptr_t begin = guard.begin.load(std::memory_order_acquire);
    if (begin <= kClaimed || address < begin || address >= guard.end.load(std::memory_order_acquire)) continue;
    // The file shrank under the mapping: a page of zeros in place of the
    // lost one lets the reader finish, and the owner learns of it.
    const uintptr_t page = address & ~(kPageSize - 1);
    const int saved = errno;
    const void* zeros = ::mmap(reinterpret_cast<void*>(page), kPageSize, PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (zeros != MAP_FAILED) {
      if (std::atomic<bool>* lost = guard.lost.load(std::memory_order_acquire)) lost->store(true);
      return;
    }
  }
  // Not ours: the fault ends the process as it would have.
  ::signal(signal, SIG_DFL);
}

int Guarded(const void* base, size_t length, std::atomic<bool>* lost) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  if (!installed) return -1;
  for (int i = 0; i < kGuards; ++i) {
    uintptr_t free = 0;
    if (!guards[i].begin.compare_exchange_strong(free, kClaimed)) continue;
    guards[i].end.store(reinterpret_cast<uintptr_t>(base) + length, std::memory_order_release);
    guards[i].lost.store(lost, std::memory_order_release);
    guards[i].begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return i;
  }
  return -1;
}

void Unguard(int guard) {
  if (guard < 0) return;
  guards[guard].begin.store(kClaimed, std::memory_order_release);
  guards[guard].lost.store(nullptr, std::memory_order_release);
  guards[guard].end.store(0, std::memory_order_release);
  guards[guard].begin.store(0, std::memory_order_release);
}

}  // namespace

MappedRegion MappedRegion::Map(const File& file, int64_t offset, size_t size, std::atomic<bool>* lost) {
  MappedRegion region;
  if (size == 0) return region;
  const int64_t page = int64_t(kPageSize);
  const int64_t aligned = offset / page * page;
  const size_t length = size + size_t(offset - aligned);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, Descriptor(file.handle_), off_t(aligned));
  if (base == MAP_FAILED) Fail(errno);
  ::madvise(base, length, MADV_SEQUENTIAL);
  region.base_ = base;
  region.mapped_ = length;
  region.data_ = static_cast<const uint8_t*>(base) + (offset - aligned);
  region.size_ = size;
  if (lost != nullptr) region.guard_ = Guarded(base, length, lost);
  return region;
}

void MappedRegion::Unmap() noexcept {
  Unguard(guard_);
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

// ---------------------------------------------------------------------------
// Replacements.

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

// ---------------------------------------------------------------------------
// Interrupts.

void CatchInterrupts() {
  if (wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) wake_read = fds[0], wake_write = fds[1];
  }
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  // No SA_RESTART: a blocking call returns EINTR, and its loop looks.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCaughtSignals) {
    // A signal ignored when we started stays ignored, as nohup and a
    // shell's background jobs expect.
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
      continue;
    ::sigaction(signal, &action, nullptr);
  }
}

Interrupt PendingInterrupt() {
  switch (pending_signal.load(std::memory_order_relaxed)) {
    case 0: return Interrupt::kNone;
    case SIGINT: return Interrupt::kInterrupt;
    case SIGTERM: return Interrupt::kTerminate;
    case SIGHUP: return Interrupt::kHangUp;
    case SIGPIPE: return Interrupt::kBrokenPipe;
    default: return Interrupt::kOther;
  }
}

std::string InterruptName(Interrupt interrupt) {
  const int signal = SignalOf(interrupt);
  if (signal == 0) return "no interrupt";
  const char* name = ::sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

void KeepInterruptsFromThisThread() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCaughtSignals) sigaddset(&set, signal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void EndProcessAs(Interrupt interrupt) {
  const int signal = SignalOf(interrupt);
  std::fflush(nullptr);
  if (signal != 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
  }
  ::_exit(128 + signal);
}

}  // namespace varkel::platform
