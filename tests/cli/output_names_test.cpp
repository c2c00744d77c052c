// Output names that would destroy or escape what the user meant: the
// input itself under another name, and the names of files the system
// cannot make. Each is refused before any work, and the input stays as it
// was.
#include <gmock/gmock.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

// The input reached as the output in every way a user can reach it: its
// own name, another spelling, a hard link, a link (POSIX), standard input
// or standard output redirected from or to it. Refused with status 2,
// whether the output would be replaced through an unnamed file or a named
// temporary, and nothing is read or written.
TEST_F(CliTest, AnOutputThatIsTheInputIsRefusedBeforeAnyWork) {
  const std::string source = RandomY4m(4, 16, 16);
  WriteFile(Path("a.y4m"), source);
  std::filesystem::create_hard_link(platform::Utf8Path(Path("a.y4m")), platform::Utf8Path(Path("hard.y4m")));
  std::vector<std::string> files = {"a.y4m", "hard.y4m"};
  const std::string refusal = ": writing it would destroy the input; give another output\n";
  struct Case {
    std::string args;
    std::string input;  // standard input
    std::string err;
  };
  std::vector<Case> cases = {
      {"run -i a.y4m -o a.y4m VarkelReduceBy2", "", "varkel: -o a.y4m is the same file as -i a.y4m" + refusal},
      {"run -i a.y4m -o ./a.y4m VarkelReduceBy2", "", "varkel: -o ./a.y4m is the same file as -i a.y4m" + refusal},
      {"run -i a.y4m -o hard.y4m VarkelReduceBy2", "", "varkel: -o hard.y4m is the same file as -i a.y4m" + refusal},
      {"run -o a.y4m VarkelReduceBy2", "a.y4m", "varkel: -o a.y4m is the same file as standard input" + refusal},
      {"run -i hard.y4m -o a.y4m VarkelReduceBy2", "", "varkel: -o a.y4m is the same file as -i hard.y4m" + refusal},
  };
#ifdef _WIN32
  cases.push_back(
      {"run -i a.y4m -o A.Y4M VarkelReduceBy2", "", "varkel: -o A.Y4M is the same file as -i a.y4m" + refusal});
  cases.push_back({"run -i a.y4m -o '.\\a.y4m' VarkelReduceBy2", "",
                   "varkel: -o .\\a.y4m is the same file as -i a.y4m" + refusal});
#else
  std::filesystem::create_symlink("a.y4m", Path("link.y4m"));
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_symlink("../a.y4m", Path("folder/up.y4m"));
  files = {"a.y4m", "folder", "hard.y4m", "link.y4m"};
  cases.push_back({"run -i a.y4m -o link.y4m VarkelReduceBy2", "",
                   "varkel: -o link.y4m is the same file as -i a.y4m" + refusal});
  cases.push_back({"run -i link.y4m -o a.y4m VarkelReduceBy2", "",
                   "varkel: -o a.y4m is the same file as -i link.y4m" + refusal});
  cases.push_back({"run -i a.y4m -o folder/up.y4m VarkelReduceBy2", "",
                   "varkel: -o folder/up.y4m is the same file as -i a.y4m" + refusal});
#endif
  for (const auto& c : cases) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(c.args + (c.input.empty() ? "" : " < " + c.input) + (named ? ", named temporary" : ""));
      Variables variables;
      if (named) variables.emplace_back("VARKEL_NO_TMPFILE", "1");
      const Outcome run = Varkel(c.args, c.input, variables);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, c.err);
      EXPECT_TRUE(ReadFile(Path("a.y4m")) == source) << "the input changed";
      EXPECT_EQ(Files(), files);
    }
  }
}

// Another file is no input, however alike: a copy is written as usual.
TEST_F(CliTest, ACopyOfTheInputIsAnotherFile) {
  WriteFile(Path("a.y4m"), RandomY4m(4, 16, 16));
  WriteFile(Path("copy.y4m"), RandomY4m(4, 16, 16));
  const Outcome run = Varkel("run -i a.y4m -o copy.y4m VarkelReduceBy2");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadY4mFrames(Path("copy.y4m")).size(), 4u);
}

}  // namespace
}  // namespace varkel::test
