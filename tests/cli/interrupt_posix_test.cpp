// `varkel run` stopped part-way: by the signals a terminal, a shell or a
// service manager sends, and by SIGKILL. Whatever stops it, the folder is
// left as it was before the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <thread>
#include <utility>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/feeding_posix.h"

namespace varkel::test {
namespace {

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
      {SIGINT, "SIGINT", false, false, 4},  {SIGHUP, "SIGHUP", false, false, 1},
      {SIGHUP, "SIGHUP", true, false, 4},
      // Every other signal that ends a process, where only the cleanup of
      // the named temporary shows.
      {SIGQUIT, "SIGQUIT", false, false, 1}, {SIGUSR1, "SIGUSR1", true, false, 1},
      {SIGUSR2, "SIGUSR2", false, false, 1}, {SIGALRM, "SIGALRM", false, false, 4},
      {SIGXCPU, "SIGXCPU", true, false, 1},  {SIGXFSZ, "SIGXFSZ", false, false, 1},
      {SIGVTALRM, "SIGVTALRM", false, false, 1}, {SIGPROF, "SIGPROF", false, true, 1},
  };
  const std::string earlier = "an earlier output, kept as it was";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.earlier_output ? " with" : " without") + " an earlier output, " +
                 (c.unnamed ? "unnamed" : "named") + " temporary, " + std::to_string(c.threads) + " threads");
    std::filesystem::remove(Path("out.y4m"));
    if (c.earlier_output) WriteFile(Path("out.y4m"), earlier);
    const std::string err = dir_ + ".err";
    FeedOptions options;
    options.unnamed_output = c.unnamed;
    Feeding run(dir_, {"run", "--threads", std::to_string(c.threads), "-o", "out.y4m", "VarkelReduceBy2()"}, err,
                options);
    run.Feed(Header() + Frames(5));
    // Every frame fed is served, and the run waits for the next.
    ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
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
    std::string said = ReadFile(err);
    std::filesystem::remove(err);
    // An emulator reports a signal that dumps core on its own line.
    if (const size_t emulator = said.find("qemu: uncaught target signal"); emulator != std::string::npos)
      said.erase(emulator, said.find('\n', emulator) + 1 - emulator);
    EXPECT_THAT(said, ::testing::StartsWith(line));
    EXPECT_THAT(said, ::testing::EndsWith(c.earlier_output ? "; out.y4m was not changed\n"
                                                           : "; out.y4m was not written\n"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

// Waiting on the input or on a reader that has stopped reading, on one
// thread or several, the run stops at once, and says how far it got, as
// it does for a file.
TEST_F(InterruptTest, StandardOutputStopsAtOnceAndSaysWhatItWrote) {
  for (const bool stalled : {false, true}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(stalled ? "output never read" : "waiting on the input") + ", " + threads +
                   " threads");
      const std::string err = dir_ + ".err";
      FeedOptions options;
      options.stalled_output = stalled;
      Feeding run(dir_, {"run", "--threads", threads, "VarkelSelectTopFields()"}, err, options);
      // Far more than the output pipe holds, when it is never read.
      std::thread feeder([&] {
        // The run dies with the feed unfinished: EPIPE, not SIGPIPE, here.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        run.Feed(Header() + Frames(stalled ? 3000 : 3));
      });
      // Waiting on a reader that never reads, the feed is not drained.
      EXPECT_TRUE(stalled ? run.WaitUntilOutputHeld() : run.WaitUntilIdle()) << "the run never came to wait";
      run.Signal(SIGINT);
      const int status = run.Wait();
      EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
      EXPECT_THAT(ReadFile(err), FullyMatches("varkel: interrupted by SIGINT at frame \\d+; (no output frame was|\\d+ "
                                              "output frames? (was|were)) written to standard output\n"));
      std::filesystem::remove(err);
      if (status == -1) run.Signal(SIGKILL);
      run.CloseFeed();
      feeder.join();
    }
  }
}

// A FIFO's reader has the frames written before the interrupt; the run
// says how many.
TEST_F(InterruptTest, AnInterruptedRunIntoAFifoSaysWhatItWrote) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(Path("fifo").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[65536];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(got));
    if (fd >= 0) ::close(fd);
  });
  const std::string err = dir_ + ".err";
  {
    Feeding run(dir_, {"run", "--threads", "1", "-o", "fifo", "VarkelReduceBy2()"}, err);
    run.Feed(Header() + Frames(5));
    ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
    run.Signal(SIGINT);
    const int status = run.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  }
  reader.join();
  const std::string said = ReadFile(err);
  EXPECT_THAT(said, FullyMatches("varkel: interrupted by SIGINT at frame 5; (no output frame was|\\d+ output frames? "
                                 "(was|were)) written to fifo\n"));
  // As many frames as it says reached the reader (each 6 + 32 * 32 * 3 / 2 bytes).
  const size_t frames = received.empty() ? 0 : (received.size() - received.find('\n') - 1) / (6 + 32 * 32 * 3 / 2);
  const std::string count = frames == 0   ? "no output frame was"
                            : frames == 1 ? "1 output frame was"
                                          : std::to_string(frames) + " output frames were";
  EXPECT_THAT(said, ::testing::HasSubstr("; " + count + " written to fifo"));
  std::filesystem::remove(err);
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
    ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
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

// nohup, and a shell starting a background job, leave signals ignored: a
// run started so outlives its terminal and the Ctrl-C meant for the
// foreground. The signal comes while the run waits for input, and the run
// goes on to its last frame.
TEST_F(InterruptTest, SignalsIgnoredAtStartStayIgnored) {
  const std::string stream = Header() + Frames(10);
  WriteFile(Path("all.y4m"), stream);
  const Outcome whole = Varkel("run -i all.y4m VarkelReduceBy2");
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::filesystem::remove(Path("all.y4m"));
  const std::string first_five = Header() + Frames(10).substr(0, 5 * (6 + 64 * 64 * 3 / 2));
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(::sigabbrev_np(signal)) + " ignored, " + threads + " threads");
      const std::string err = dir_ + ".err";
      FeedOptions options;
      options.read_output = true;
      options.ignored = {signal};
      Feeding run(dir_, {"run", "--threads", threads, "VarkelReduceBy2()"}, err, options);
      run.Feed(first_five);
      ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
      run.Signal(signal);
      run.Feed(stream.substr(first_five.size()));
      run.CloseFeed();
      const int status = run.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      EXPECT_EQ(run.output_bytes(), whole.out.size());
      EXPECT_EQ(ReadFile(err), "");
      std::filesystem::remove(err);
    }
  }
}

// Opening a FIFO waits for its other end; an interrupt then ends the run
// by the signal, like every other interrupt, and leaves no file.
TEST_F(InterruptTest, AnInterruptWhileOpeningAFifoEndsTheProcessBySignal) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  WriteFile(Path("in.y4m"), Header() + Frames(3));
  const struct {
    std::vector<std::string> args;
    const char* said;  // the start of what the run says, if anything
  } cases[] = {
      {{"run", "-i", "fifo", "-o", "out.y4m", "VarkelReduceBy2()"}, "varkel: interrupted by "},
      {{"run", "-i", "in.y4m", "-o", "fifo", "VarkelReduceBy2()"}, ""},
      {{"info", "-i", "fifo", "VarkelReduceBy2()"}, ""},
  };
  for (const auto& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.args[2] + " " + c.args[3] + ", " + ::sigabbrev_np(signal));
      const std::string err = dir_ + ".err";
      Feeding run(dir_, c.args, err);
      ASSERT_TRUE(run.WaitUntilIdle()) << "the run never came to wait";
      run.Signal(signal);
      const int status = run.Wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
      const std::string said = ReadFile(err);
      EXPECT_THAT(said, ::testing::StartsWith(c.said));
      EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("Interrupted system call")));
      EXPECT_EQ(Files(), (std::vector<std::string>{"fifo", "in.y4m"}));
      std::filesystem::remove(err);
    }
  }
}

// Where the folder takes no unnamed files, a killed run leaves its hidden
// temporary. It is named after the output, and a later run at the same
// output removes it once nobody holds it and it has lain a while; one a
// live run holds stays.
TEST_F(InterruptTest, ALaterRunRemovesTheTemporaryAKilledRunLeft) {
  const std::string stream = Header() + Frames(20);
  WriteFile(Path("in.y4m"), stream);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by a live run" : "left by a killed run");
    const std::string err = dir_ + ".err";
    FeedOptions options;
    options.unnamed_output = false;
    {
      Feeding run(dir_, {"run", "-o", "out.y4m", "VarkelReduceBy2()"}, err, options);
      run.Feed(stream);
      ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
      run.Signal(SIGKILL);
      run.Wait();
    }
    std::vector<std::string> left = Files();
    std::erase_if(left, [](const std::string& name) { return name == "in.y4m"; });
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(left[0], FullyMatches(R"(\.out\.y4m\.varkel-[A-Za-z0-9]{6})"));
    const std::string stale = Path(left[0]);
    const timespec long_ago[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), long_ago, 0), 0);
    const int lock = held ? ::open(stale.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (held) {
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    const Outcome later = Varkel("run -i in.y4m -o out.y4m VarkelReduceBy2", "", {{"VARKEL_NO_TMPFILE", "1"}});
    EXPECT_EQ(later.status, 0) << later.err;
    const std::vector<std::string> after =
        held ? std::vector<std::string>{left[0], "in.y4m", "out.y4m"} : std::vector<std::string>{"in.y4m", "out.y4m"};
    EXPECT_EQ(Files(), after);
    if (lock >= 0) ::close(lock);
    std::filesystem::remove(stale);
    std::filesystem::remove(Path("out.y4m"));
    std::filesystem::remove(err);
  }
}

// An output written in place, as > writes it (here in an append-only
// folder, which takes no replacement): an interrupt leaves what was written
// and says so.
TEST_F(InterruptTest, AnOutputWrittenInPlaceIsLeftIncompleteAndSaysSo) {
  std::filesystem::create_directory(Path("ap"));
  WriteFile(Path("ap/o.y4m"), "earlier");
  if (std::system(("chattr +a " + Quote(Path("ap")) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system of " << dir_ << " has no append-only folders, or we may not make one";
  // The folder is made removable again however the test ends.
  const struct Unlock {
    std::string folder;
    ~Unlock() { [[maybe_unused]] const int ignored = std::system(("chattr -a " + Quote(folder)).c_str()); }
  } unlock{Path("ap")};
  const std::string err = dir_ + ".err";
  {
    Feeding run(dir_, {"run", "--threads", "1", "-o", "ap/o.y4m", "VarkelReduceBy2()"}, err);
    run.Feed(Header() + Frames(5));
    ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
    run.Signal(SIGINT);
    const int status = run.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  }
  EXPECT_EQ(ReadFile(err),
            "varkel: warning: ap/o.y4m is written in place, as the shell's > writes it, since its folder is "
            "append-only; a run that fails or is interrupted leaves it incomplete\n"
            "varkel: interrupted by SIGINT at frame 5; ap/o.y4m holds only the frames written before it\n");
  EXPECT_NE(ReadFile(Path("ap/o.y4m")), "earlier");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Path("ap"))) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"o.y4m"});
  std::filesystem::remove(err);
}

// The output's folder renamed while the run writes its named temporary:
// whether the run is interrupted or ends and cannot put its file in place,
// the temporary goes, from the folder under its new name.
TEST_F(InterruptTest, ATemporaryGoesWithItsRenamedFolder) {
  for (const bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "run to its end");
    std::filesystem::create_directory(Path("sub"));
    const std::string err = dir_ + ".err";
    FeedOptions options;
    options.unnamed_output = false;
    Feeding run(dir_, {"run", "-o", "sub/out.y4m", "VarkelReduceBy2()"}, err, options);
    run.Feed(Header() + Frames(5));
    ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
    std::filesystem::rename(Path("sub"), Path("moved"));
    if (interrupted) run.Signal(SIGTERM);
    run.CloseFeed();
    const int status = run.Wait();
    if (interrupted) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
      EXPECT_EQ(ReadFile(err), "varkel: cannot put the finished output in place as sub/out.y4m: No such file or "
                               "directory\n");
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"moved"});
    EXPECT_TRUE(std::filesystem::is_empty(Path("moved")));
    std::filesystem::remove_all(Path("moved"));
    std::filesystem::remove(err);
  }
}

}  // namespace
}  // namespace varkel::test
