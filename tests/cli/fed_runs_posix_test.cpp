// Runs fed through a pipe and stopped or changed at a point the test
// chooses: an output that becomes a folder before the run can put its file
// in place, a non-blocking output pipe read in small pieces, and the
// threads a run starts by default.
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/feeding_posix.h"

namespace varkel::test {
namespace {

std::string Frames(int count, int width = 64, int height = 64) {
  const std::string stream = RandomY4m(count, width, height);
  return stream.substr(stream.find('\n') + 1);
}
std::string Header(int width = 64, int height = 64) {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 It\n";
}

using FedRunTest = CliTest;

// The last step fails: the run says so, exits 1 and leaves nothing of its
// own, whichever way its file was to be put in place.
TEST_F(FedRunTest, AnOutputThatBecameAFolderIsReportedAndNothingIsLeft) {
  for (const bool unnamed : {true, false}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed file" : "named temporary") +
                   (earlier ? ", over an earlier file" : ""));
      if (earlier) WriteFile(Path("out.y4m"), "earlier");
      const std::string err = dir_ + ".err";
      FeedOptions options;
      options.unnamed_output = unnamed;
      Feeding run(dir_, {"run", "-o", "out.y4m", "VarkelReduceBy2()"}, err, options);
      run.Feed(Header() + Frames(5));
      ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
      std::filesystem::remove(Path("out.y4m"));
      std::filesystem::create_directory(Path("out.y4m"));
      run.Feed(Frames(5));
      run.CloseFeed();
      const int status = run.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
      EXPECT_EQ(ReadFile(err), "varkel: cannot put the finished output in place as out.y4m: Is a directory\n");
      EXPECT_EQ(Files(), std::vector<std::string>{"out.y4m"});
      EXPECT_TRUE(std::filesystem::is_empty(Path("out.y4m")));
      std::filesystem::remove(Path("out.y4m"));
      std::filesystem::remove(err);
    }
  }
}

// A reader taking a little at a time makes every large write to a
// non-blocking pipe partial; the bytes still arrive once each, in order.
TEST_F(FedRunTest, ANonBlockingOutputPipeGetsEveryByteOnce) {
  const std::string stream = Header() + Frames(300);
  WriteFile(Path("in.y4m"), stream);
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const Outcome whole = Varkel(std::string("run --threads ") + threads + " -i in.y4m VarkelSelectTopFields");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string err = dir_ + ".err";
    FeedOptions options;
    options.read_output = options.nonblocking_output = true;
    options.read_piece = 1000;
    Feeding run(dir_, {"run", "--threads", threads, "VarkelSelectTopFields"}, err, options);
    run.Feed(stream);
    run.CloseFeed();
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ": " << ReadFile(err);
    EXPECT_EQ(run.output().size(), whole.out.size());
    EXPECT_TRUE(run.output() == whole.out);
    std::filesystem::remove(err);
  }
}

// Small frames cost less to serve than to hand to another thread: by
// default they get one; large ones a thread per 64 KiB of frame, up to the
// processors (at most 8). Counted as threads of the waiting process, next
// to a run given the count.
TEST_F(FedRunTest, TheDefaultThreadCountFollowsTheFrameSize) {
  const int processors = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
  const struct {
    int width, height, threads;
  } cases[] = {{64, 64, 1}, {720, 480, std::min(7, processors)}, {256, 256, 1}, {512, 256, std::min(3, processors)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    int counted[2] = {0, 0};
    for (const bool given : {false, true}) {
      const std::string err = dir_ + ".err";
      std::vector<std::string> args = {"run", "VarkelReduceBy2"};
      if (given) args.insert(args.end(), {"--threads", std::to_string(c.threads)});
      FeedOptions options;
      options.read_output = true;
      Feeding run(dir_, args, err, options);
      run.Feed(Header(c.width, c.height) + Frames(2, c.width, c.height));
      ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took its input";
      counted[given] = run.Threads();
      run.CloseFeed();
      EXPECT_EQ(run.Wait(), 0);
      std::filesystem::remove(err);
    }
    EXPECT_EQ(counted[0], counted[1]);
  }
}

}  // namespace
}  // namespace varkel::test
