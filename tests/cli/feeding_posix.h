// A varkel process reading its standard input from a pipe the test feeds,
// so that the test decides how far the run gets, and knows when it got
// there: the run has drained the pipe and waits for more, whatever the
// speed of the machine.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/spawn.h"

extern char** environ;

namespace varkel::test {

// How often the waits below look at their condition. Each ends as soon as
// its condition holds; its deadline is a safety net only.
constexpr auto kPollStep = std::chrono::milliseconds(10);

struct FeedOptions {
  bool unnamed_output = true;    // else VARKEL_NO_TMPFILE: the named temporary
  bool stalled_output = false;   // standard output a pipe read only once ReadOutput is called
  bool read_output = false;      // standard output a pipe the test reads from the start
  bool nonblocking_output = false;  // that pipe's writing end non-blocking
  size_t read_piece = 65536;     // the most the test reads of it at once
  std::vector<int> ignored;      // signals ignored when varkel starts, as nohup does
  std::vector<std::string> environment;  // NAME=VALUE, added
};

class Feeding {
 public:
  Feeding(const std::string& dir, const std::vector<std::string>& args, const std::string& err_path,
          FeedOptions options = {}) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    if ((options.stalled_output || options.read_output) && ::pipe2(out_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    if (options.nonblocking_output) ::fcntl(out_[1], F_SETFL, ::fcntl(out_[1], F_GETFL) | O_NONBLOCK);
    read_piece_ = options.read_piece;
    // Everything the child needs is made before the fork: only system calls
    // are safe between fork and exec. In a build for another processor the
    // emulator runs varkel, and takes the signals for it.
    launch_ = LaunchWords();
    std::vector<char*> argv;
    for (auto& word : launch_) argv.push_back(word.data());
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    if (!options.unnamed_output) env_text.emplace_back("VARKEL_NO_TMPFILE=1");
    for (const auto& e : options.environment) env_text.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(err, STDERR_FILENO);
      ::dup2(out_[1] >= 0 ? out_[1] : null, STDOUT_FILENO);
      // The test may ignore signals of its own (SIGPIPE); the run starts
      // with the defaults, but for those asked for.
      for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM})
        ::signal(signal, SIG_DFL);
      for (const int signal : options.ignored) ::signal(signal, SIG_IGN);
      // A signal that dumps core (SIGQUIT) leaves no core file in the folder.
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    if (out_[1] >= 0) ::close(std::exchange(out_[1], -1));
    feed_ = in[1];
    if (options.read_output) ReadOutput();
  }

  // Reads standard output from now on, to its end.
  void ReadOutput() {
    if (reader_.joinable() || out_[0] < 0) return;
    reader_ = std::thread([this] {
      std::vector<char> buffer(read_piece_);
      for (ssize_t n; (n = ::read(out_[0], buffer.data(), buffer.size())) > 0;) output_.append(buffer.data(), size_t(n));
    });
  }
  ~Feeding() {
    CloseFeed();
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (out_[0] >= 0) ::close(out_[0]);
  }

  void Feed(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(feed_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  void CloseFeed() {
    if (feed_ >= 0) ::close(std::exchange(feed_, -1));
  }
  pid_t pid() const { return pid_; }
  // The threads of the process now.
  int Threads() const {
    int threads = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    if (DIR* folder = ::opendir(tasks.c_str())) {
      while (const dirent* entry = ::readdir(folder)) threads += entry->d_name[0] != '.';
      ::closedir(folder);
    }
    return threads;
  }

  // Waits until the run has taken every byte fed so far (when the feed is
  // open and `drained`) and none of its threads runs: each waits for input,
  // for a reader of its output or for another thread. Seen a few times in a
  // row, so that a thread between two waits is not taken for idle. False
  // when that does not happen within `limit`, a safety net only.
  bool WaitUntilIdle(bool drained = true, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = Idle(drained) ? seen + 1 : 0;
      if (seen == 3) return true;
      std::this_thread::sleep_for(kPollStep);
    }
    return false;
  }

  // Waits until the run is held by its standard output (stalled_output):
  // the pipe is at least half full (a pipe takes a large write in whole
  // pages, so it seldom fills to the byte) and the run is idle.
  bool WaitUntilOutputHeld(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && !OutputPipeHalfFull())
      std::this_thread::sleep_for(kPollStep);
    return OutputPipeHalfFull() && WaitUntilIdle(false, limit);
  }

  // The wait status, or -1 when the process has not ended within the time.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else std::this_thread::sleep_for(kPollStep);
    }
    if (status_ >= 0 && reader_.joinable()) reader_.join();
    return status_;
  }
  // What the run wrote to its standard output, once Wait has seen it end.
  size_t output_bytes() const { return output_.size(); }
  const std::string& output() const { return output_; }

 private:
  bool OutputPipeHalfFull() const {
    int queued = 0;
    const int size = out_[0] >= 0 ? ::fcntl(out_[0], F_GETPIPE_SZ) : -1;
    return size > 0 && ::ioctl(out_[0], FIONREAD, &queued) == 0 && 2 * queued >= size;
  }

  bool Idle(bool drained) const {
    int queued = 0;
    if (drained && feed_ >= 0 && (::ioctl(feed_, FIONREAD, &queued) != 0 || queued > 0)) return false;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return false;
    bool idle = true;
    int threads = 0;
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
      const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      // The state follows the command's name: S sleeping, R running, ...
      if (close == std::string::npos || close + 2 >= text.size()) continue;
      ++threads;
      if (text[close + 2] != 'S') idle = false;
    }
    ::closedir(folder);
    return idle && threads > 0;
  }

  std::vector<std::string> launch_;
  pid_t pid_ = -1;
  int feed_ = -1;
  int out_[2] = {-1, -1};
  int status_ = -1;
  std::thread reader_;
  std::string output_;
  size_t read_piece_ = 65536;
};

}  // namespace varkel::test
