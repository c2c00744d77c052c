// The words of suggested commands as a POSIX shell reads them back: the
// shell itself splits each quoted word and must give the word unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace varkel::platform {
namespace {

// What `sh` makes of `line`: its words, one a line, as printf shows them.
std::string WordsAsTheShellReadsThem(const std::string& line) {
  std::string script = "printf '%s\\n' " + line;
  std::string command = "sh -c ";
  command += ShellWord(script, "");
  FILE* shell = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) out.append(buffer, got);
  ::pclose(shell);
  return out;
}

TEST(ShellWordTest, EveryWordComesBackFromTheShellAsItWas) {
  const char* words[] = {"out.mp4", "VarkelReduceBy2At60(1)", "$(touch PWNED).mp4", "x\".mp4", "it's.mp4",
                         "a b.mp4", "`id`.mp4", "~/x.mp4", "=ls", "*.mp4", "a;b|c&d", "\xe3\x81\x82.y4m",
                         "!1.mp4", "{a,b}.mp4", "", "'"};
  for (const std::string word : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(WordsAsTheShellReadsThem(ShellWord(word, "STAND-IN")), word + "\n");
  }
}

TEST(ShellWordTest, ControlCharactersGiveTheStandInAndPathsThatLookLikeOptionsGainDotSlash) {
  const struct {
    std::string word, expected;
  } cases[] = {
      {"plain-name_1.y4m", "plain-name_1.y4m"},
      {"a\x1b]0;owned\x07.mp4", "OUTPUT"},
      {"line\nbreak.mp4", "OUTPUT"},
      {"c1\xc2\x9b" "31m.mp4", "OUTPUT"},
      {"bad\xff.mp4", "OUTPUT"},
      {"-o.mp4", "./-o.mp4"},
      {"-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ShellPath(c.word, "OUTPUT"), c.expected);
  }
}

TEST(PrintableNameTest, ControlsAndStrayBytesAreEscapedAndUtf8IsKept) {
  EXPECT_EQ(PrintableName("a\x1b[31mb"), "a\\x1b[31mb");
  EXPECT_EQ(PrintableName("tab\there\x7f"), "tab\\x09here\\x7f");
  EXPECT_EQ(PrintableName("\xe3\x81\x82 caf\xc3\xa9"), "\xe3\x81\x82 caf\xc3\xa9");
  EXPECT_EQ(PrintableName("c1\xc2\x9b"), "c1\\xc2\\x9b");
  EXPECT_EQ(PrintableName("cut\xe3\x81"), "cut\\xe3\\x81");
  EXPECT_EQ(PrintableName("\xed\xa0\x80"), "\\xed\\xa0\\x80");  // a surrogate
}

}  // namespace
}  // namespace varkel::platform
