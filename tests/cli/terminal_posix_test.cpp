// What `varkel run` leaves on a terminal: the progress line is erased, and
// a line of what was done (frames, time, speed) takes its place, as ffmpeg
// and x264 leave theirs. Standard error is a pseudo-terminal here.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cerrno>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

struct TerminalRun {
  int status = -1;
  std::string screen;  // what reached the terminal, carriage returns left out
};

class TerminalTest : public CliTest {
 protected:
  // `varkel ARGS` with standard error on a pseudo-terminal, standard input
  // from /dev/null and standard output to out.y4m.
  TerminalRun OnTerminal(const std::vector<std::string>& args) const {
    std::vector<std::string> words = LaunchWords();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out = Path("out.y4m");

    int terminal = -1, device = -1;
    TerminalRun run;
    if (::openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
      const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int input = ::open("/dev/null", O_RDONLY);
      if (::chdir(dir_.c_str()) != 0 || output < 0 || input < 0) ::_exit(126);
      ::dup2(input, 0);
      ::dup2(output, 1);
      ::dup2(device, 2);
      ::close(terminal);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(device);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got > 0) {
        for (ssize_t i = 0; i < got; ++i)
          if (buffer[i] != '\r') run.screen += buffer[i];
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child has closed its side
      }
    }
    ::close(terminal);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
};

// The erasing escape of the progress line, where one was drawn, and then
// nothing but the summary.
constexpr char kSummary[] =
    "(.*\x1b\\[K)?varkel: 20 frames in [0-9]+\\.[0-9]{2} s(: [0-9]+\\.[0-9] fps, [0-9]+\\.[0-9]{2}x real time)?\n";

TEST_F(TerminalTest, ARunLeavesASummaryOfFramesTimeAndSpeed) {
  WriteFile(Path("in.y4m"), RandomY4m(10, 64, 32, "F25:1 It A1:1"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* screen;  // a regular expression over the whole of it
  } cases[] = {
      {"a run", {"run", "-i", "in.y4m", "VarkelReduceBy2At60(1)"}, 0, kSummary},
      {"a run to a named output", {"run", "-i", "in.y4m", "-o", "named.y4m", "VarkelReduceBy2At60(1)"}, 0, kSummary},
      {"a quiet run", {"run", "--quiet", "-i", "in.y4m", "VarkelReduceBy2At60(1)"}, 0, ""},
      {"a run that fails", {"run", "-i", "missing.y4m", "VarkelReduceBy2At60(1)"}, 1,
       "varkel: cannot (open|read) .*missing\\.y4m.*\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalRun run = OnTerminal(c.args);
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_THAT(run.screen, FullyMatches(c.screen));
  }
}

}  // namespace
}  // namespace varkel::test
