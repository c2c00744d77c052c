// `varkel run` stopped part-way: by the signals a terminal, a shell or a
// service manager sends, and by SIGKILL. Whatever stops it, the folder is
// left as it was before the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <thread>
#include <utility>

#include "cli_fixture.h"

namespace varkel::test {
namespace {

// A varkel process reading its standard input from a pipe the test feeds,
// so that the test decides how far the run gets before the signal.
class Feeding {
 public:
  // With `stalled_output`, standard output is a pipe that is never read.
  Feeding(const std::string& dir, const std::vector<std::string>& args, const std::string& err_path,
          bool unnamed_output = true, bool stalled_output = false) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    if (stalled_output && ::pipe2(stalled_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    // Everything the child needs is made before the fork: only system calls
    // are safe between fork and exec.
    // In a build for another processor the emulator runs varkel, and takes
    // the signals for it.
    launch_ = LaunchWords();
    std::vector<char*> argv;
    for (auto& word : launch_) argv.push_back(word.data());
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    if (!unnamed_output) env_text.emplace_back("VARKEL_NO_TMPFILE=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(err, STDERR_FILENO);
      ::dup2(stalled_output ? stalled_[1] : null, STDOUT_FILENO);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    if (stalled_[1] >= 0) ::close(stalled_[1]);
    feed_ = in[1];
  }
  ~Feeding() {
    if (feed_ >= 0) ::close(feed_);
    if (stalled_[0] >= 0) ::close(stalled_[0]);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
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

  // The wait status, or -1 when the process has not ended within the time.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  std::vector<std::string> launch_;
  pid_t pid_ = -1;
  int feed_ = -1;
  int stalled_[2] = {-1, -1};
  int status_ = -1;
};

// Long enough for the frames fed to be served, short for a test.
constexpr auto kServed = std::chrono::milliseconds(300);

std::string Header() { return "YUV4MPEG2 W64 H64 F25:1 It\n"; }
std::string Frames(int count) {
  const std::string stream = RandomY4m(count, 64, 64);
  return stream.substr(stream.find('\n') + 1);
}

bool FolderTakesUnnamedFiles(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

using InterruptTest = CliTest;

TEST_F(InterruptTest, SignalsLeaveTheFolderAsItWasAndEndTheProcessBySignal) {
  struct Case {
    int signal;
    const char* name;
    bool earlier_output;
    bool unnamed;  // O_TMPFILE, else the named temporary
    int threads;
  } cases[] = {
      {SIGINT, "SIGINT", false, true, 1},   {SIGINT, "SIGINT", true, true, 1},
      {SIGTERM, "SIGTERM", false, true, 1}, {SIGTERM, "SIGTERM", true, true, 1},
      {SIGHUP, "SIGHUP", false, true, 1},   {SIGHUP, "SIGHUP", true, true, 1},
      {SIGPIPE, "SIGPIPE", true, true, 1},  {SIGINT, "SIGINT", false, false, 1},
      {SIGTERM, "SIGTERM", true, false, 1}, {SIGTERM, "SIGTERM", true, true, 4},
      {SIGINT, "SIGINT", false, false, 4},
  };
  const std::string earlier = "an earlier output, kept as it was";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.earlier_output ? " with" : " without") + " an earlier output, " +
                 (c.unnamed ? "unnamed" : "named") + " temporary, " + std::to_string(c.threads) + " threads");
    std::filesystem::remove(Path("out.y4m"));
    if (c.earlier_output) WriteFile(Path("out.y4m"), earlier);
    const std::string err = dir_ + ".err";
    Feeding run(dir_, {"run", "--threads", std::to_string(c.threads), "-o", "out.y4m", "VarkelReduceBy2()"}, err,
                c.unnamed);
    run.Feed(Header() + Frames(5));
    std::this_thread::sleep_for(kServed);
    run.Signal(c.signal);
    const int status = run.Wait();
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "wait status " << status;
    EXPECT_EQ(Files(), c.earlier_output ? std::vector<std::string>{"out.y4m"} : std::vector<std::string>{});
    if (c.earlier_output) {
      EXPECT_EQ(ReadFile(Path("out.y4m")), earlier);
    }
    const std::string line = std::string("varkel: interrupted by ") + c.name + " at frame " +
                             (c.threads == 1 ? "5" : "");
    const std::string said = ReadFile(err);
    std::filesystem::remove(err);
    EXPECT_THAT(said, ::testing::StartsWith(line));
    EXPECT_THAT(said, ::testing::EndsWith(c.earlier_output ? "; out.y4m was not changed\n"
                                                           : "; out.y4m was not written\n"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

// Waiting on the input or on a reader that has stopped reading, on one
// thread or several, the run stops at once.
TEST_F(InterruptTest, StandardOutputJustStops) {
  for (const bool stalled : {false, true}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(stalled ? "output never read" : "waiting on the input") + ", " + threads +
                   " threads");
      const std::string err = dir_ + ".err";
      Feeding run(dir_, {"run", "--threads", threads, "VarkelSelectTopFields()"}, err, true, stalled);
      // Far more than the output pipe holds, when it is never read.
      std::thread feeder([&] {
        // The run dies with the feed unfinished: EPIPE, not SIGPIPE, here.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        run.Feed(Header() + Frames(stalled ? 3000 : 3));
      });
      std::this_thread::sleep_for(kServed);
      run.Signal(SIGINT);
      const int status = run.Wait(std::chrono::seconds(5));
      EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
      EXPECT_EQ(ReadFile(err), "");
      std::filesystem::remove(err);
      if (status == -1) run.Signal(SIGKILL);
      run.CloseFeed();
      feeder.join();
    }
  }
}

TEST_F(InterruptTest, SigkillLeavesNoFileWhereTheFolderTakesUnnamedFiles) {
  if (!FolderTakesUnnamedFiles(dir_))
    GTEST_SKIP() << "the file system of " << dir_ << " refuses O_TMPFILE, so a killed run leaves its named temporary";
  for (bool earlier_output : {false, true}) {
    SCOPED_TRACE(earlier_output ? "with an earlier output" : "without an earlier output");
    std::filesystem::remove(Path("out.y4m"));
    if (earlier_output) WriteFile(Path("out.y4m"), "earlier");
    const std::string err = dir_ + ".err";
    Feeding run(dir_, {"run", "-o", "out.y4m", "VarkelSelectTopFields()"}, err);
    // Enough frames for batches to reach the unnamed file.
    run.Feed(Header());
    for (int i = 0; i < 8; ++i) run.Feed(Frames(100));
    std::this_thread::sleep_for(kServed);
    run.Signal(SIGKILL);
    const int status = run.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    EXPECT_EQ(Files(), earlier_output ? std::vector<std::string>{"out.y4m"} : std::vector<std::string>{});
    if (earlier_output) {
      EXPECT_EQ(ReadFile(Path("out.y4m")), "earlier");
    }
    std::filesystem::remove(err);
  }
}

}  // namespace
}  // namespace varkel::test
