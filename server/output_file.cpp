#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "errors.h"

namespace varkel {

namespace {

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : name_(path == "-" ? "standard output" : path), path_(path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw OutputError("cannot write output " + path + ": it is a directory");
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw OutputError("cannot open output " + path + ": " + std::strerror(errno));
    owned_ = true;
    return;
  }
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string temp_name = ".";
  temp_name += target.filename().string();
  temp_name += ".varkel-XXXXXX";
  std::string temp = (dir / temp_name).string();
  fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) throw OutputError("cannot create output " + path + ": " + std::strerror(errno));
  owned_ = true;
  temp_path_ = temp;
  ::fchmod(fd_, exists ? (info.st_mode & 07777) : NewFileMode());
}

OutputFile::~OutputFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty() && !committed_) ::unlink(temp_path_.c_str());
}

void OutputFile::Failed(int error) const {
  if (error == EPIPE) throw BrokenPipe();
  throw OutputError("cannot write " + name_ + ": " + std::strerror(error));
}

void OutputFile::Write(const void* data, size_t size) {
  iovec piece{const_cast<void*>(data), size};
  Write(std::span<iovec>(&piece, 1));
}

void OutputFile::Write(std::span<iovec> pieces) {
  size_t first = 0;
  while (first < pieces.size()) {
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    const int count = int(std::min<size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd_, &pieces[first], count);
    if (written < 0) {
      if (errno == EINTR) continue;
      Failed(errno);
    }
    size_t left = size_t(written);
    while (left > 0 && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
}

void OutputFile::Commit() {
  if (temp_path_.empty()) return;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Failed(errno);
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0)
    throw OutputError("cannot rename the finished output to " + path_ + ": " + std::strerror(errno));
  committed_ = true;
}

}  // namespace varkel
