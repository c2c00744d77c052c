// `varkel run` against hostile inputs and a hostile environment: every case
// ends, soon and with bounded memory, in one clear line on standard error,
// an exit status that says what happened, and no partial output file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/spawn.h"

namespace varkel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

#if defined(VARKEL_SANITIZED)
// Compared with ru_maxrss, which Linux gives in kilobytes, so this is 1 GiB and the plain build's
// limit below is 160 MiB.
constexpr long kMaxRssKb = 1024 * 1024;  // the sanitizers' shadow and quarantine
#else
constexpr long kMaxRssKb = 160 * 1024;
#endif

// What one finished run left behind. Exactly one of status and signal is meaningful: an exit
// leaves signal at 0, a kill leaves status at -1.
struct Outcome {
  int status = -1;      // exit status, or -1 when killed
  int signal = 0;
  std::string stderr_text;
  long max_rss_kb = 0;
  bool timed_out = false;

  // Splits standard error into its non-empty lines, so blank lines do not count towards the totals
  // the tests compare.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(stderr_text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
};

// One run to make. By default it reads an empty standard input, discards standard output and has
// no file size limit.
struct Launch {
  std::vector<std::string> args;     // after the program name
  // Borrowed: the string must outlive the RunVarkel call, whose feeder thread reads it. Null gives
  // the child /dev/null instead of a pipe.
  const std::string* stdin_bytes = nullptr;  // fed through a pipe
  std::string stdout_path = "/dev/null";
  bool stdout_closed_pipe = false;   // a pipe whose reader has gone
  // In bytes, and set in the child alone, so the test's own files are not limited.
  rlim_t file_size_limit = RLIM_INFINITY;
};

// Forks and executes the program, then serves its pipes from two threads while this thread polls
// for its end. Feeding input and draining standard error at the same time as waiting keeps a full
// pipe in either direction from stalling the run. The threads are joined only after the child is
// reaped, when both pipes have lost their other end.
Outcome RunVarkel(const Launch& launch) {
  // Close-on-exec keeps the parent's pipe ends out of the executed program. If it inherited the
  // write end of its own standard input, it would never see the end of that input. The copies dup2
  // makes on 0, 1 and 2 do not carry the flag and stay open.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
  if (launch.stdin_bytes && pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  if (launch.stdout_closed_pipe && pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  if (pipe2(err, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  // Closed before the fork, so no process holds the read end and the child's first write to the
  // pipe already finds no reader.
  if (launch.stdout_closed_pipe) close(out[0]);
  // argv points into these strings and into launch.args, so both must stay alive and unchanged
  // until execv. Building it before the fork also spares the child any allocation.
  const std::vector<std::string> words = LaunchWords();
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (launch.stdin_bytes) dup2(in[0], 0);
    else dup2(open("/dev/null", O_RDONLY), 0);
    if (launch.stdout_closed_pipe) dup2(out[1], 1);
    else dup2(open(launch.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(err[1], 2);
    const rlimit fsize{launch.file_size_limit, launch.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &fsize);
    // An ignored signal stays ignored across execv, so the program sees write fail with EFBIG once
    // the limit is reached.
    signal(SIGXFSZ, SIG_IGN);  // a full disk shows up as a failing write, not a signal
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process, and 127 matches no status these tests ask for by value.
    _exit(127);
  }
  // With the parent's read end gone, a child that quits early makes the feeder's write fail
  // instead of blocking on a full pipe.
  if (launch.stdin_bytes) close(in[0]);
  if (launch.stdout_closed_pipe) close(out[1]);
  // The reader sees end of file only when every write end is closed, this one included.
  close(err[1]);
  std::thread feeder;
  if (launch.stdin_bytes)
    feeder = std::thread([fd = in[1], bytes = launch.stdin_bytes] {
      // Without this, a child that exits before reading all its input would kill the whole test
      // process. The setting is process-wide, not the thread's own.
      signal(SIGPIPE, SIG_IGN);
      for (size_t done = 0; done < bytes->size();) {
        const ssize_t n = write(fd, bytes->data() + done, bytes->size() - done);
        // Not a test failure: a program that refuses a bad header stops reading long before the
        // bytes run out.
        if (n <= 0) break;
        done += size_t(n);
      }
      // Gives the child its end of input, which the cases with cut frames depend on when piped.
      close(fd);
    });
  Outcome outcome;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) outcome.stderr_text.append(buffer, size_t(n));
  });
  // A bound against hangs only, far beyond any machine's time for a case
  // (each ends within a second here, longer under an emulator or the
  // sanitizers on loaded cores).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int wstatus = 0;
  rusage usage{};
  // Polls every 5 ms. After a timeout the loop keeps going until wait4 reaps the killed child, so
  // no zombie is left and usage is filled in. Repeating the kill is harmless, as the pid cannot be
  // reused before it is reaped.
  for (;;) {
    const pid_t done = wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (feeder.joinable()) feeder.join();
  // stderr_text belongs to the reader thread until this join.
  reader.join();
  close(err[0]);
  outcome.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  return outcome;
}

// Frames are 4:2:0, a full luma plane and two quarter-size chroma planes: 64x32 gives 3072 bytes,
// or 3078 with the FRAME line. Each frame is filled with one byte value, 16 for frame 0, 17 for
// frame 1, wrapping around in long clips.
std::string Y4mFrames(int width, int height, int frames, const std::string& header_tail = " F30000:1001 It") {
  std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + header_tail + "\n";
  for (int f = 0; f < frames; ++f) s += "FRAME\n" + std::string(size_t(width) * height * 3 / 2, char(16 + f));
  return s;
}

// Gives each test an empty folder of its own. The process id in the name keeps test processes
// running side by side apart.
class HostileCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("varkel-cli-hardening-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // Files in the working folder other than the inputs.
  std::vector<std::string> Outputs(const std::set<std::string>& inputs) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (!inputs.count(entry.path().filename().string())) names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path dir_;
};

// One line of error; a script's fault is followed by the script and a
// caret under it (`lines` in all).
void ExpectOneClearLine(const Outcome& o, const std::string& what, size_t line_count = 1) {
  EXPECT_FALSE(o.timed_out) << what << ": did not end";
  EXPECT_EQ(o.signal, 0) << what << ": killed by signal " << o.signal;
  const auto lines = o.Lines();
  // Must be an ASSERT, since lines[0] is read next. It returns from this helper only; the calling
  // test carries on.
  ASSERT_EQ(lines.size(), line_count) << what << ": standard error was\n" << o.stderr_text;
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("Sanitizer"))) << what;
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("terminate called"))) << what;
  EXPECT_LE(o.max_rss_kb, kMaxRssKb) << what << ": peak memory";
}

// Runs every case twice, from a file and through a pipe, expecting the same status, message and
// leftovers both ways. Status 1 stands for a bad input, 2 for a bad script and 3 for a run cut
// short after some frames were written.
TEST_F(HostileCli, HostileInputsEndInOneClearError) {
  std::string nested_script, repeated_script;
  for (int i = 0; i < 1000; ++i) nested_script += "VarkelReduceBy2(";
  nested_script += std::string(1000, ')');
  for (int i = 0; i < 1000; ++i) repeated_script += i ? ".VarkelReduceBy2" : "VarkelReduceBy2";
  const std::string good_header = "YUV4MPEG2 W64 H32 F30000:1001 It A1:1 C420jpeg\n";
  struct Case {
    const char* name;
    // A std::string because input may hold NUL bytes; the RIFF case passes its length, 16, so that
    // they do not end it early.
    std::string input;
    std::string script;
    int status;
    // Null skips the check on wording, as in the overflowing W x H case.
    const char* message;  // in the one line, where we know its words
    bool output_kept;     // a truncated run keeps the frames it wrote
    size_t lines = 1;     // of standard error
  } cases[] = {
      {"header without a newline", "YUV4MPEG2 W64 H32 F25:1", "VarkelReduceBy2", 1, "end of line", false},
      {"header too long", "YUV4MPEG2 W64 H32 X" + std::string(5000, 'a') + "\n", "VarkelReduceBy2", 1,
       "header too long", false},
      {"not y4m", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "VarkelReduceBy2", 1, "not a y4m stream", false},
      {"no W", "YUV4MPEG2 H32 F25:1\n", "VarkelReduceBy2", 1, "W", false},
      {"no H", "YUV4MPEG2 W64 F25:1\n", "VarkelReduceBy2", 1, "H", false},
      {"W zero", "YUV4MPEG2 W0 H32\n", "VarkelReduceBy2", 1, "W", false},
      {"H negative", "YUV4MPEG2 W64 H-32\n", "VarkelReduceBy2", 1, "H", false},
      {"W x H overflowing", "YUV4MPEG2 W2147483647 H2147483647\n", "VarkelReduceBy2", 1, nullptr, false},
      {"65536 x 65536", "YUV4MPEG2 W65536 H65536 F25:1\nFRAME\n", "VarkelReduceBy2", 1, "65536", false},
      {"zero rate denominator", "YUV4MPEG2 W64 H32 F30:0\n", "VarkelReduceBy2", 1, "F", false},
      {"unknown C tag", "YUV4MPEG2 W64 H32 C420foo\n", "VarkelReduceBy2", 1, "420foo", false},
      {"32-bit", "YUV4MPEG2 W64 H32 C420p32\n", "VarkelReduceBy2", 1, "420p32", false},
      // Damage before the first complete frame leaves nothing to serve.
      {"a megabyte FRAME line", good_header + "FRAME" + std::string(1 << 20, 'x'), "VarkelReduceBy2", 1,
       "FRAME line", false},
      {"ends inside a FRAME line", good_header + "FRA", "VarkelReduceBy2", 1, "frame 0", false},
      // Memory follows what arrives, not what a header promises.
      {"a 16384 x 16384 header before a cut frame", "YUV4MPEG2 W16384 H16384 F25:1\nFRAME\n", "VarkelReduceBy2", 1,
       "frame 0", false},
      {"ends inside a frame", good_header + "FRAME\n" + std::string(100, 'x'), "VarkelReduceBy2", 1, "frame 0", false},
      {"ends inside the second frame", Y4mFrames(64, 32, 1) + "FRAME\n" + std::string(100, 'x'), "VarkelReduceBy2", 3,
       "frame 1", true},
      // A script's mistakes are usage errors, shown under the script.
      {"script repeated a thousand times", Y4mFrames(64, 32, 2), repeated_script, 2, "256 calls", false, 3},
      {"script nested a thousand times", Y4mFrames(64, 32, 2), nested_script, 2, "column", false, 3},
      {"script too long", Y4mFrames(64, 32, 2), std::string(70000, 'V'), 2, "longer than", false},
  };
  for (const Case& c : cases) {
    for (bool piped : {false, true}) {
      const std::string what = std::string(c.name) + (piped ? " (piped)" : " (file)");
      const std::string input = Write("in.y4m", c.input);
      const std::string output = (dir_ / "out.y4m").string();
      Launch launch;
      launch.args = {"run", "-o", output, c.script};
      if (piped) launch.stdin_bytes = &c.input;
      else launch.args.insert(launch.args.begin() + 1, {"-i", input});
      const Outcome o = RunVarkel(launch);
      EXPECT_EQ(o.status, c.status) << what << ": " << o.stderr_text;
      ExpectOneClearLine(o, what, c.lines);
      if (c.message) {
        EXPECT_THAT(o.stderr_text, HasSubstr(c.message)) << what;
      }
      if (c.output_kept) EXPECT_THAT(Outputs({"in.y4m"}), ::testing::ElementsAre("out.y4m")) << what;
      else EXPECT_THAT(Outputs({"in.y4m"}), ::testing::IsEmpty()) << what;
      // A kept output would otherwise be counted against the next round. Removing a file that is
      // not there is no error.
      fs::remove(output);
    }
  }
}

TEST_F(HostileCli, MissingFilesAndModulesEndInOneClearError) {
  const std::string input = Write("in.y4m", Y4mFrames(64, 32, 2));
  const std::string output = (dir_ / "out.y4m").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"missing input", {"run", "-i", (dir_ / "missing.y4m").string(), "-o", output, "VarkelReduceBy2"}, "missing.y4m"},
      {"directory as input", {"run", "-i", dir_.string(), "-o", output, "VarkelReduceBy2"}, "directory"},
      {"output in a missing folder", {"run", "-i", input, "-o", (dir_ / "no" / "out.y4m").string(), "VarkelReduceBy2"},
       "out.y4m"},
      {"missing module", {"run", "-i", input, "-o", output, "--plugin", (dir_ / "none.so").string(), "VarkelReduceBy2"},
       "none.so"},
      {"module without entry point",
       {"run", "-i", input, "-o", output, "--plugin", VARKEL_SYSTEM_LIBZ, "VarkelReduceBy2"},
       "no entry point"},
  };
  for (const Case& c : cases) {
    // Needs a real shared library that loads but is no plugin, so the case is left out where the
    // system has none at that path.
    if (std::string(c.name) == "module without entry point" && !fs::exists(VARKEL_SYSTEM_LIBZ)) continue;
    Launch launch;
    launch.args = c.args;
    const Outcome o = RunVarkel(launch);
    EXPECT_EQ(o.status, 1) << c.name << ": " << o.stderr_text;
    ExpectOneClearLine(o, c.name);
    EXPECT_THAT(o.stderr_text, HasSubstr(c.message)) << c.name;
    EXPECT_THAT(Outputs({"in.y4m"}), ::testing::IsEmpty()) << c.name;
  }
}

TEST_F(HostileCli, AFullDiskIsReportedOnceAndLeavesNoFile) {
  // About 1.2 MB of input, 400 frames of 3078 bytes, to carry the output well past the 100 KiB
  // limit below.
  const std::string input = Write("in.y4m", Y4mFrames(64, 32, 400));
  struct Case {
    const char* name;
    std::string output;
    rlim_t file_size_limit;
  } cases[] = {
      {"/dev/full", "/dev/full", RLIM_INFINITY},
      // A regular file on a disk that fills up after 100 kB.
      {"a regular file on a full disk", (dir_ / "out.y4m").string(), 100 * 1024},
  };
  for (const Case& c : cases) {
    Launch launch;
    launch.args = {"run", "-i", input, "-o", c.output, "VarkelSelectTopFields"};
    launch.file_size_limit = c.file_size_limit;
    const Outcome o = RunVarkel(launch);
    EXPECT_EQ(o.status, 1) << c.name << ": " << o.stderr_text;
    ExpectOneClearLine(o, c.name);
    EXPECT_THAT(Outputs({"in.y4m"}), ::testing::IsEmpty()) << c.name;
  }
}

TEST_F(HostileCli, AClosedDownstreamPipeEndsTheRunWithAFailingStatus) {
  const std::string input = Write("in.y4m", Y4mFrames(64, 32, 400));
  for (bool piped : {false, true}) {
    const std::string bytes = Y4mFrames(64, 32, 400);
    Launch launch;
    // No -o, so the frames go to standard output, the pipe without a reader.
    launch.args = {"run", "VarkelReduceBy2At60(1)"};
    if (piped) launch.stdin_bytes = &bytes;
    else launch.args.insert(launch.args.begin() + 1, {"-i", input});
    launch.stdout_closed_pipe = true;
    const Outcome o = RunVarkel(launch);
    // A killed run has status -1 and would pass this check too, hence the separate ones on signal
    // and timeout.
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.signal, 0) << "killed by signal " << o.signal;
    EXPECT_FALSE(o.timed_out);
    // Silence is accepted as well as one line; only a repeated report fails.
    EXPECT_LE(o.Lines().size(), 1u) << "reported more than once:\n" << o.stderr_text;
  }
}

}  // namespace
}  // namespace varkel::test
