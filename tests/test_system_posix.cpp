#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_system.h"

extern char** environ;

namespace varkel::test {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::vector<std::string> Outcome::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string MakeScratchDir(const std::string& prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(name.data());
}

FeedingPipe::FeedingPipe(const std::string& dir, std::string bytes) : path_(dir + "/fifo") {
  // A reader may stop early; the feeder then sees EPIPE, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  ::mkfifo(path_.c_str(), 0600);
  feeder_ = std::thread([this, bytes = std::move(bytes)] {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(fd);
  });
}

FeedingPipe::~FeedingPipe() {
  feeder_.join();
  ::unlink(path_.c_str());
}

Outcome RunProgram(const ProgramRun& run) {
  const std::string out = run.dir + "/.stdout", err = run.dir + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, run.dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, run.input.empty() ? NullDevice() : run.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& [name, value] : run.environment) environment.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (const std::string& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = ReadWhole(out);
  outcome.err = ReadWhole(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

const char* NullDevice() { return "/dev/null"; }

bool HavePosixShell() { return true; }

}  // namespace varkel::test
