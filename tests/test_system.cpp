/*
 * Reads a file byte for byte, so line endings come through untranslated, and splits a program's
 * captured error output into lines without their newlines.
 */
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "tests/test_system.h"

namespace varkel::test {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(platform::Utf8Path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> Outcome::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace varkel::test
