// Words of the commands we suggest, for cmd and PowerShell alike.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace varkel::platform {

namespace {

// Characters neither cmd nor PowerShell gives a meaning to in a bare word.
bool PlainInBothShells(unsigned char c) {
  return std::isalnum(c) || std::string_view("_-./:\\").find(char(c)) != std::string_view::npos;
}

// Between double quotes cmd still expands %NAME% (and !NAME! with delayed
// expansion), PowerShell $NAME and `x, and a quote ends them; no escape
// works in both shells. A backslash before the closing quote would escape
// it in the program's own reading of its command line.
bool QuotableInBothShells(std::string_view word) {
  return word.find_first_of("%$`\"!") == std::string_view::npos && !word.ends_with('\\');
}

}  // namespace

std::string ShellWord(std::string_view word, std::string_view stand_in) {
  if (PrintableName(word) != word) return std::string(stand_in);
  // '=' is plain past a word's start (zsh expands "=name" to a program's path).
  if (!word.empty() && word.front() != '=' &&
      std::all_of(word.begin(), word.end(), [](char c) { return c == '=' || PlainInBothShells(c); }))
    return std::string(word);
  if (!QuotableInBothShells(word)) return std::string(stand_in);
  return "\"" + std::string(word) + "\"";
}

}  // namespace varkel::platform
