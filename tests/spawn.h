// How tests start `varkel`: directly, or, in a build for another processor,
// through the emulator that runs the tests themselves (no binfmt handler is
// assumed on the build machine).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace varkel::test {

// The words that start `program`, a program of this build, in front of its
// arguments.
inline std::vector<std::string> LaunchWords(const std::string& program = VARKEL_EXE) {
  std::vector<std::string> words;
  std::istringstream launcher(VARKEL_EXE_LAUNCHER);
  for (std::string word; launcher >> word;) words.push_back(word);
  words.push_back(program);
  return words;
}

}  // namespace varkel::test
