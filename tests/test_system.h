// What the tests ask of the operating system: scratch folders, pipes fed by
// a thread, and programs run as a user would run them. test_system_posix.cpp
// and test_system_windows.cpp each implement it; test_system.cpp holds what
// is the same on both.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace varkel::test {

// The bytes of the file at `path` (UTF-8); empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// A new, empty folder under the system's temporary folder; the caller
// removes it.
std::string MakeScratchDir(const std::string& prefix);

// A pipe at a path (a FIFO, or a named pipe on Windows) that a thread fills
// with `bytes` for the first reader that opens it, then closes. The path is
// gone with the object; one at a time per folder.
class FeedingPipe {
 public:
  FeedingPipe(const std::string& dir, std::string bytes);
  FeedingPipe(const FeedingPipe&) = delete;
  FeedingPipe& operator=(const FeedingPipe&) = delete;
  ~FeedingPipe();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::thread feeder_;
};

struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out;  // standard output
  std::string err;  // standard error
  std::vector<std::string> ErrLines() const;
};

struct ProgramRun {
  std::vector<std::string> argv;  // the program's path first
  std::string dir;                // where it runs
  std::string input;              // a file for standard input; empty for the null device
  std::vector<std::pair<std::string, std::string>> environment;  // added to ours
};

// Runs a program to its end, capturing its output.
Outcome RunProgram(const ProgramRun& run);

// The null device's name ("/dev/null", "NUL").
const char* NullDevice();

// Whether a POSIX shell with the usual tools (bash, cat, head) is there.
bool HavePosixShell();

}  // namespace varkel::test
