// Words of the commands we suggest, for the shells of POSIX systems.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace varkel::platform {

namespace {

// Characters no POSIX shell (nor zsh) gives a meaning to anywhere in a word.
bool PlainInEveryShell(unsigned char c) {
  return std::isalnum(c) || std::string_view("_-./:,+@%").find(char(c)) != std::string_view::npos;
}

}  // namespace

std::string ShellWord(std::string_view word, std::string_view stand_in) {
  // Single quotes would carry a control character to the terminal as it is.
  if (PrintableName(word) != word) return std::string(stand_in);
  // '=' is plain past a word's start (zsh expands "=name" to a program's path).
  if (!word.empty() && word.front() != '=' &&
      std::all_of(word.begin(), word.end(), [](char c) { return c == '=' || PlainInEveryShell(c); }))
    return std::string(word);
  // Nothing is special between single quotes but the quote itself, which
  // ends the quotes, is written escaped, and opens them again.
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace varkel::platform
