// The memory a run takes, read as the peak resident memory of the varkel
// process (wait4's rusage): bounded in bytes whatever the frame size, the
// --threads given and the input's format, from a file or a pipe. The
// frames are mostly zeros (the memory does not depend on what they hold):
// files are sparse, pipes are fed from one small buffer.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/spawn.h"

extern char** environ;

namespace varkel::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = int64_t(1) << 20;

struct Input {
  int width, height;
  const char* chroma;         // the C tag
  int bytes_per_pixel_twice;  // 3 for 8-bit 4:2:0, 8 for 4:2:2 of two-byte samples
  bool converted;             // into 8-bit 4:2:0 before the script
  int frames;

  int64_t FrameBytes() const { return int64_t(width) * height * bytes_per_pixel_twice / 2; }
  std::string Header() const {
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 It A1:1 C" + chroma + "\n";
  }
};

// What a run may take: 160 MiB, or, where one frame in flight alone takes
// more than the frames in flight may, that one frame: its bytes, its 8-bit
// 4:2:0 conversion, the output frame (a quarter of that, for the functions
// run here) and the output's record, and 48 MiB for the program itself.
int64_t AllowedPeak(const Input& input) {
  const int64_t picture = int64_t(input.width) * input.height * 3 / 2;
  const int64_t one_frame = input.FrameBytes() + (input.converted ? picture : 0) + 2 * (picture / 4) + 48 * kMiB;
  return std::max(160 * kMiB, one_frame);
}

// A y4m file of zero frames, sparse: written in no time, read as zeros.
void WriteSparseY4m(const std::string& path, const Input& input) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string header = input.Header();
  off_t at = 0;
  auto put = [&](const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
    at += off_t(bytes.size());
  };
  put(header);
  for (int f = 0; f < input.frames; ++f) {
    put("FRAME\n");
    at += off_t(input.FrameBytes());
  }
  ASSERT_EQ(::ftruncate(fd, at), 0);
  ::close(fd);
}

// The same stream, written into a pipe from one small buffer of zeros.
void FeedY4m(int fd, const Input& input) {
  static const std::vector<char> zeros(size_t(1) << 20);
  auto put = [fd](const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, bytes + done, size - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  };
  const std::string header = input.Header();
  bool open = put(header.data(), header.size());
  for (int f = 0; open && f < input.frames; ++f) {
    open = put("FRAME\n", 6);
    for (int64_t left = input.FrameBytes(); open && left > 0; left -= int64_t(zeros.size()))
      open = put(zeros.data(), size_t(std::min<int64_t>(left, int64_t(zeros.size()))));
  }
  ::close(fd);
}

struct Outcome {
  int status = -1;
  std::string err;
  int64_t peak_bytes = 0;
};

// A child's peak starts from what the process it was spawned from had at
// its peak (the kernel keeps the larger across exec): this process's peak
// is brought down to what it holds now, little, so that the child's peak is
// its own.
void ResetPeakOfThisProcess() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// varkel with `args`, its input a pipe fed with `input` when `piped`, its
// output /dev/null, spawned without copying this process's memory.
Outcome RunVarkel(const std::vector<std::string>& args, const Input& input, bool piped, const std::string& err_path) {
  std::vector<std::string> words = LaunchWords();
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int feed[2] = {-1, -1};
  if (piped && ::pipe2(feed, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  Outcome outcome;
  ResetPeakOfThisProcess();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return outcome;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::thread feeder;
  if (piped) {
    ::close(feed[0]);
    feeder = std::thread(FeedY4m, feed[1], input);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (feeder.joinable()) feeder.join();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.peak_bytes = int64_t(usage.ru_maxrss) * 1024;
  std::ifstream err(err_path);
  outcome.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return outcome;
}

class RunMemory : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(VARKEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers' shadow memory is no measure of the run's";
#endif
    if (!std::string(VARKEL_EXE_LAUNCHER).empty()) GTEST_SKIP() << "an emulator's memory is no measure of the run's";
    dir_ = fs::temp_directory_path() / ("varkel-memory-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A run that fails early closes the pipe on the feeder.
    ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Every --threads value, from a file and from a pipe, within the cap.
  void ExpectBounded(const Input& input, const std::string& script) {
    const std::string file = (dir_ / "in.y4m").string();
    WriteSparseY4m(file, input);
    for (const bool piped : {false, true}) {
      for (const char* threads : {"", "1", "3", "64"}) {
        const std::string what = std::string(piped ? "pipe" : "file") + ", --threads " + (*threads ? threads : "default");
        SCOPED_TRACE(what);
        std::vector<std::string> args = {"run", "--quiet", "-i", piped ? "-" : file, "-o", "-", script};
        if (*threads) args.insert(args.begin() + 1, {"--threads", threads});
        const Outcome run = RunVarkel(args, input, piped, (dir_ / "err.txt").string());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_LE(run.peak_bytes / kMiB, AllowedPeak(input) / kMiB) << "MiB at the peak";
      }
    }
  }

  fs::path dir_;
};

// Converted input takes no more than 8-bit input does: its frames in flight
// are counted in bytes, however many threads are asked for.
TEST_F(RunMemory, ConvertedHdInputStaysWithinTheCap) {
  ExpectBounded(Input{1920, 1080, "422p10", 8, true, 24}, "VarkelReduceBy2");
}

// Frames far larger than the frames in flight may take are served one at
// a time, from a pipe that keeps only the frame asked for again.
TEST_F(RunMemory, HugeFramesAreServedOneAtATime) {
  ExpectBounded(Input{16384, 8192, "420jpeg", 3, false, 3}, "VarkelReduceBy2At60(1)");
}

TEST_F(RunMemory, HugeConvertedFramesAreServedOneAtATime) {
  ExpectBounded(Input{7680, 4320, "422p10", 8, true, 3}, "VarkelReduceBy2");
}

}  // namespace
}  // namespace varkel::test
