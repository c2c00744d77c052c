// Where a run's bytes go. A regular file appears only when the run
// succeeds: it is written beside its name under a temporary one and
// renamed by Commit, and removed if the run ends without it. Standard
// output, FIFOs and devices are written directly.
#pragma once

#include <sys/uio.h>

#include <span>
#include <string>

namespace varkel {

class OutputFile {
 public:
  // "-" is standard output. Raises OutputError when it cannot be created.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Raises BrokenPipe when the reader has gone, OutputError otherwise.
  void Write(const void* data, size_t size);
  void Write(std::span<iovec> pieces);
  void Commit();

  const std::string& name() const { return name_; }
  bool direct() const { return temp_path_.empty(); }

 private:
  [[noreturn]] void Failed(int error) const;

  std::string name_;
  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  bool owned_ = false;
  bool committed_ = false;
};

}  // namespace varkel
