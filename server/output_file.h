// Where a run's bytes go. A regular file appears only when the run
// succeeds: it is written as a replacement (unnamed where the system
// allows) and put in place by Commit, and nothing of it stays if the run
// ends without it. Standard output, FIFOs and devices are written directly.
#pragma once

#include <span>
#include <string>

#include "platform/platform.h"

namespace varkel {

class OutputFile {
 public:
  // "-" is standard output. A link is followed: the file it points to is
  // replaced, the link stays. Raises OutputError when the output cannot be
  // created or the user may not write it.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Raises BrokenPipe when the reader has gone, OutputError otherwise, and
  // platform::Interrupted.
  void Write(const void* data, size_t size);
  void Write(std::span<const platform::ByteSpan> pieces);
  // Bytes that go out first, with the first write or at Commit: a run that
  // fails before its first frame writes nothing at all, even to a pipe.
  void SetPrologue(std::string bytes) { prologue_ = std::move(bytes); }
  // Writes what is still held back and puts a replaced file in place.
  void Commit();

  const std::string& name() const { return name_; }
  // Whether the bytes go straight to the output, with no file to replace.
  bool direct() const { return !replacing_; }
  // Why a regular file is written in place, as the shell's `>` writes it,
  // rather than replaced; empty when it is not.
  const std::string& in_place_reason() const { return in_place_reason_; }
  bool standard_output() const { return standard_output_; }
  // Whether a file of that name was there before the run.
  bool existed() const { return existed_; }

 private:
  [[noreturn]] void Failed(const platform::Error& error) const;

  std::string name_;
  bool replacing_ = false;
  bool standard_output_ = false;
  bool existed_ = false;
  std::string in_place_reason_;
  platform::Replacement replacement_;
  platform::File direct_;
  platform::File* out_ = nullptr;
  std::string prologue_;
  bool prologue_written_ = false;
};

}  // namespace varkel
