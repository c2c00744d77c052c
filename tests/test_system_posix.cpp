/*
 * Makes scratch folders, feeds FIFOs from a thread and runs child processes with their output
 * captured in files. RunProgram builds the arguments and environment, forks, lets StartChild
 * redirect the streams and start the program, then waits and reads the two files back. Their names
 * are fixed, so runs in one folder must not overlap.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/test_system.h"

extern char** environ;

namespace varkel::test {

std::string MakeScratchDir(const std::string& prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(name.data());
}

FeedingPipe::FeedingPipe(const std::string& dir, std::string bytes) : path_(dir + "/fifo") {
  // A reader may stop early; the feeder then sees EPIPE, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  ::mkfifo(path_.c_str(), 0600);
  // Opening a FIFO for writing waits for a reader, which is why it happens on a thread. The thread
  // uses `path_` through `this`, so the object must outlive it.
  feeder_ = std::thread([this, bytes = std::move(bytes)] {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // A write may take only part of the bytes, hence the loop; an error, such as the reader
      // having gone, ends it.
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(fd);
  });
}

FeedingPipe::~FeedingPipe() {
  // Returns only once some reader has opened the path, so a test has to open each pipe it makes.
  feeder_.join();
  ::unlink(path_.c_str());
}

namespace {

// In the child: standard streams from the files, then the program.
[[noreturn]] void StartChild(const ProgramRun& run, const std::string& out, const std::string& err,
                             char* const* argv, char* const* envp) {
  const auto reopen = [](int fd, const char* path, int flags) {
    const int opened = ::open(path, flags, 0600);
    // _exit leaves the parent's copied buffers and exit handlers alone. Status 126 means the setup
    // failed, 127 that the program could not be started.
    if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(126);
    if (opened != fd) ::close(opened);
  };
  // Done before the streams are opened, so a relative input path is resolved in the run's folder.
  if (::chdir(run.dir.c_str()) != 0) ::_exit(126);
  reopen(0, run.input.empty() ? NullDevice() : run.input.c_str(), O_RDONLY);
  reopen(1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  reopen(2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

Outcome RunProgram(const ProgramRun& run) {
  const std::string out = run.dir + "/.stdout", err = run.dir + "/.stderr";
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& [name, value] : run.environment) environment.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  // These pointers lead into `run.argv` and `environment`, so neither may change before the fork.
  for (const std::string& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  Outcome outcome;
  const pid_t pid = ::fork();
  if (pid == 0) StartChild(run, out, err, argv.data(), envp.data());
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  outcome.out = ReadWholeFile(out);
  outcome.err = ReadWholeFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

const char* NullDevice() { return "/dev/null"; }

bool HavePosixShell() { return true; }

}  // namespace varkel::test
