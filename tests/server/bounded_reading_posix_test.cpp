// What serving a long input costs the process: peak resident memory that
// does not grow with the input, and `info` reading only the first pages.
// Each measurement runs in a child of its own, which reads its own counters
// in /proc/self when the command is done.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "server/commands.h"
#include "tests/test_system.h"

namespace varkel {
namespace {

// The process's own counters after the work is done.
struct Counters {
  long peak_kb = -1;        // VmHWM
  long long read_bytes = -1;  // rchar: bytes read through read and pread
  long page_faults = -1;    // minor and major
};

long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

Counters OwnCounters() {
  Counters c;
  c.peak_kb = StatusField("VmHWM");
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) c.read_bytes = std::strtoll(line.c_str() + 6, nullptr, 10);
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long minor = 0, major = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 10) minor = std::strtol(field.c_str(), nullptr, 10);
    if (i == 12) major = std::strtol(field.c_str(), nullptr, 10);
  }
  c.page_faults = minor + major;
  return c;
}

// Runs `work` in a forked child and returns the child's counters after it.
// `beside` runs in this process meanwhile; it may start threads, which
// must not exist at the fork (one holding a lock would leave it held in
// the child).
Counters InChild(const std::function<void()>& work, const std::function<void()>& beside = [] {}) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    Counters c;
    try {
      work();
      c = OwnCounters();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    [[maybe_unused]] const ssize_t n = ::write(report[1], &c, sizeof c);
    ::_exit(0);
  }
  ::close(report[1]);
  beside();
  Counters c;
  if (::read(report[0], &c, sizeof c) != ssize_t(sizeof c)) ADD_FAILURE() << "no report from the child";
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  return c;
}

class TempDir {
 public:
  TempDir() : path_(test::MakeScratchDir("varkel-reading")) {}
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A y4m file of `frames` frames of width x height, written a frame at a
// time; the bytes vary so that nothing is shared between frames.
std::string WriteLongFile(const std::string& path, int frames, int width, int height) {
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << width << " H" << height << " F25:1 It\n";
  std::string payload(size_t(width) * height * 3 / 2, '\0');
  for (int n = 0; n < frames; ++n) {
    for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = char(n + i);
    out << "FRAME\n" << payload;
  }
  return path;
}

RunOptions Serving(const std::string& input, int threads) {
  RunOptions options;
  options.host.plugin = VARKEL_PLUGIN_PATH;
  options.input = input;
  options.output = "/dev/null";
  options.threads = threads;
  options.quiet = true;
  options.script = "VarkelReduceBy2()";
  return options;
}

// A FIFO for the child to read as a pipe, and what feeds `path` into it.
std::string MakeFifo(const TempDir& dir) {
  const std::string fifo = dir.path() + "/fifo";
  std::filesystem::remove(fifo);
  ::mkfifo(fifo.c_str(), 0600);
  return fifo;
}

void WriteAll(int fd, const std::string& path);

// Gives up when the child never opens the FIFO (it failed first).
void Feed(const std::string& fifo, const std::string& path) {
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ::usleep(5000);
  }
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, 0);
  // A child that stops reading ends the feed with EPIPE, not SIGPIPE.
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  WriteAll(fd, path);
  const timespec now{0, 0};
  ::sigtimedwait(&pipe_signal, nullptr, &now);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fd);
}

void WriteAll(int fd, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
    const size_t size = size_t(in.gcount());
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, chunk.data() + done, size - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
}

// Whole-file mapping grows the peak by about 90 MiB here; the bound sits
// well below that, and leaves room for what the sanitizers' quarantine holds
// of freed frames, or for an emulator's own memory, which grows with the run
// and is counted in the same peak.
#if defined(VARKEL_SANITIZED)
constexpr long kGrowthKb = 48 * 1024;
#else
const long kGrowthKb = std::string_view(VARKEL_EXE_LAUNCHER).empty() ? 16 * 1024 : 48 * 1024;
#endif

TEST(BoundedReading, PeakMemoryDoesNotGrowWithTheInput) {
  TempDir dir;
  // 640x480 frames: the long input is 95 MiB, mapped a window of 1 MiB at a
  // time, so the window is small beside the input.
  const std::string shorter = WriteLongFile(dir.path() + "/short.y4m", 10, 640, 480);
  const std::string longer = WriteLongFile(dir.path() + "/long.y4m", 210, 640, 480);
  ::setenv("VARKEL_INPUT_WINDOW", "1048576", 1);
  for (bool pipe : {false, true}) {
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::string(pipe ? "pipe" : "file") + ", " + std::to_string(threads) + " threads");
      long peak[2];
      for (int i = 0; i < 2; ++i) {
        const std::string& path = i == 0 ? shorter : longer;
        const std::string input = pipe ? MakeFifo(dir) : path;
        peak[i] = InChild([&] { RunCommand(Serving(input, threads)); },
                          [&] {
                            if (pipe) Feed(input, path);
                          })
                      .peak_kb;
      }
      ASSERT_GT(peak[0], 0);
      EXPECT_LT(peak[1] - peak[0], kGrowthKb) << "peak " << peak[0] << " kB for 10 frames, " << peak[1]
                                              << " kB for 210";
    }
  }
  ::unsetenv("VARKEL_INPUT_WINDOW");
}

TEST(BoundedReading, InfoReadsOnlyTheFirstPages) {
  TempDir dir;
  const std::string shorter = WriteLongFile(dir.path() + "/short.y4m", 10, 160, 120);
  const std::string longer = WriteLongFile(dir.path() + "/long.y4m", 3000, 160, 120);  // 82 MiB
  Counters counters[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& path = i == 0 ? shorter : longer;
    counters[i] = InChild([&] {
      HostOptions host;
      host.plugin = VARKEL_PLUGIN_PATH;
      std::ostringstream out;
      InfoCommand(host, path, "VarkelReduceBy2At60(1)", out);
      if (out.str().find("Frames: " + std::to_string(i == 0 ? 20 : 6000) + "\n") == std::string::npos)
        throw std::runtime_error("info said " + out.str());
    });
  }
  ASSERT_GE(counters[0].read_bytes, 0) << "the child failed";
  // Loading the module and reading the header cost the same for both; the
  // long file may cost a few more pages, never one per frame.
  EXPECT_LT(counters[1].read_bytes - counters[0].read_bytes, 64 * 1024);
  EXPECT_LT(counters[1].page_faults - counters[0].page_faults, 100);
}

}  // namespace
}  // namespace varkel
