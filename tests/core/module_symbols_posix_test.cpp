// The module's dynamic symbol table: what an ELF module exports and imports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_host.h"

namespace varkel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string RunCommand(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  return output;
}

TEST(PluginModule, ExportsOnlyTheEntryPoint) {
  const std::string symbols = RunCommand(std::string(VARKEL_NM " -D --defined-only ") + VARKEL_PLUGIN_PATH);
  ASSERT_FALSE(symbols.empty());
  std::vector<std::string> names;
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_THAT(names, ElementsAre("AvisynthPluginInit2"));
}

TEST(PluginModule, NeedsNoSymbolOfTheHost) {
#if defined(VARKEL_SANITIZED)
  GTEST_SKIP() << "a sanitized module imports the sanitizer runtime";
#endif
  // Every undefined symbol must come from the C and C++ runtime libraries.
  const std::string undefined = RunCommand(std::string(VARKEL_NM " -D --undefined-only ") + VARKEL_PLUGIN_PATH);
  std::istringstream lines(undefined);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" w ") != std::string::npos) continue;  // weak: satisfied or not, never required
    if (line.find('@') == std::string::npos) ADD_FAILURE() << "unversioned import: " << line;
    else EXPECT_THAT(line, ::testing::AnyOf(HasSubstr("GLIBC"), HasSubstr("CXXABI"), HasSubstr("GCC_"))) << line;
  }
}

}  // namespace
}  // namespace varkel::test
