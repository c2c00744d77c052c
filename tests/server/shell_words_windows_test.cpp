// The words of suggested commands as cmd and PowerShell both read them:
// bare, in double quotes, or a stand-in where no quoting works in both.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace varkel::platform {
namespace {

TEST(ShellWordTest, WordsAreQuotedForCmdAndPowerShellAlike) {
  const struct {
    std::string word, expected;
  } cases[] = {
      {"out.mp4", "out.mp4"},
      {"C:\\clips\\take_1.y4m", "C:\\clips\\take_1.y4m"},
      {"take 1.mp4", "\"take 1.mp4\""},
      {"VarkelReduceBy2At60(1)", "\"VarkelReduceBy2At60(1)\""},
      {"a,b;c&d|e.mp4", "\"a,b;c&d|e.mp4\""},
      {"it's.mp4", "\"it's.mp4\""},
      // Expanded between double quotes by one shell or the other.
      {"$(touch PWNED).mp4", "OUTPUT"},
      {"%PATH%.mp4", "OUTPUT"},
      {"`x.mp4", "OUTPUT"},
      {"x\".mp4", "OUTPUT"},
      {"wow!.mp4", "OUTPUT"},
      {"C:\\clips\\", "C:\\clips\\"},
      {"C:\\my clips\\", "OUTPUT"},
      {"red\x1b[31m.mp4", "OUTPUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ShellWord(c.word, "OUTPUT"), c.expected);
  }
  EXPECT_EQ(ShellPath("-x.mp4", "OUTPUT"), "./-x.mp4");
}

}  // namespace
}  // namespace varkel::platform
