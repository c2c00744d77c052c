// Open files, pipes and devices: reads and gather writes that an interrupt
// ends.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace varkel::platform {

// Wraps POSIX descriptors in File: opening by path, asking fstat about what is open, moving bytes
// and closing. Failures mostly leave through Fail, which throws the errno as an Error. Calls that
// a signal cuts short are retried, and the open, Read and WriteAll loops run CheckInterrupt,
// directly or through WaitFor, so that a recorded signal can end a long wait. The handle and its
// owned flag are the shared state: closing acts only on an owned, still valid handle.
FileKind KindOfMode(mode_t mode, int fd) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::kPipe;
  // Without an open descriptor isatty cannot be asked, so a terminal then counts as kDevice.
  if (S_ISCHR(mode) && fd >= 0 && ::isatty(fd)) return FileKind::kTerminal;
  return FileKind::kDevice;
}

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

// There is no O_CREAT, so a missing path fails as kNotFound. O_NOCTTY keeps a terminal opened here
// from becoming the controlling one.
File File::OpenForWriting(const std::string& path) { return File(OpenWaiting(path, O_WRONLY | O_NOCTTY), true); }

File File::OpenForOverwriting(const std::string& path) {
  return File(OpenWaiting(path, O_WRONLY | O_NOCTTY | O_CREAT | O_TRUNC, 0666), true);
}

// Errors from close are dropped here, as nothing may be thrown; Close reports them.
void File::CloseIfOwned() noexcept {
  if (owned_ && handle_ != kNoHandle) ::close(Descriptor(handle_));
}

FileKind File::kind() const {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0) Fail(errno);
  return KindOfMode(info.st_mode, Descriptor(handle_));
}

std::optional<FileIdentity> File::identity() const {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0) return std::nullopt;
  return IdentityOfStat(info);
}

int64_t File::Size() const {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0) Fail(errno);
  return int64_t(info.st_size);
}

// Gives -1 for anything but a regular file, where an offset has no use.
int64_t File::Position() const {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return int64_t(::lseek(Descriptor(handle_), 0, SEEK_CUR));
}

// Returns what a single read delivers, which may be less than `size`; 0 means the end.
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

// Fills the buffer unless the file ends first, so a short count means end of file. pread leaves
// the descriptor's own offset alone.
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
  // Say pieces of 10 and 20 bytes and a writev that takes 15: `left` drops from 15 to 5 past the
  // first piece, so `first` is 1 and `skip` 5, and the next round starts 5 bytes into the second.
  size_t first = 0, skip = 0;  // bytes of pieces[first] already written
  while (first < pieces.size()) {
    vec.clear();
    for (size_t i = first; i < pieces.size() && vec.size() < IOV_MAX; ++i) {
      const size_t offset = i == first ? skip : 0;
      if (pieces[i].size > offset)
        vec.push_back(iovec{const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[i].data)) + offset,
                            pieces[i].size - offset});
    }
    // Only empty pieces remain.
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

// Best effort: no failure is reported. With a limit of 1048576 and a current size of 65536 it
// tries 1048576, 524288, 262144 and 131072, stopping at the first the kernel grants.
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
  // The handle is given up before close, so a throw below cannot lead to a second close of a
  // number that may be reused by then.
  const int fd = Descriptor(std::exchange(handle_, kNoHandle));
  owned_ = false;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno);
}

}  // namespace varkel::platform
