// The files a front end looks at for the plugin module, and which of them
// it takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "runtime/module_lookup.h"
#include "runtime/plugin_module.h"
#include "tests/test_system.h"

namespace varkel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Checks how candidate paths for the plugin module are built and which one is taken. The first
// test compares path text alone and touches no disk; the second lays out a scratch tree and lets
// the search meet a missing folder, a directory posing as the module and two real files. Both take
// the file name from PluginModuleFileName, so they hold whatever the module is called.
TEST(ModuleLookup, FoldersAreJoinedToTheModuleNameAndWrittenPlainly) {
  const std::string name = PluginModuleFileName();
  const fs::path base = fs::path("opt") / "varkel" / "bin";
  const auto files = ModuleFilesIn({{base, {}},
                                    {base, fs::path("..") / "lib" / "varkel"},
                                    {base, fs::path(".") / ".." / ".." / "share"},
                                    {fs::path(), fs::path("..") / "varkel"}});
  // Each ".." cancels the folder before it: opt/varkel/bin with ./../../share becomes opt/share.
  // The last pair has an empty base, so its leading ".." has nothing to cancel and stays.
  EXPECT_THAT(files, ElementsAre(platform::Utf8String(base / name),
                                 platform::Utf8String(fs::path("opt") / "varkel" / "lib" / "varkel" / name),
                                 platform::Utf8String(fs::path("opt") / "share" / name),
                                 platform::Utf8String(fs::path("..") / "varkel" / name)));
}

TEST(ModuleLookup, TakesTheFirstFileThatExists) {
  const fs::path root = platform::Utf8Path(MakeScratchDir("varkel-lookup"));
  for (const char* dir : {"first", "second", "third"}) fs::create_directories(root / dir);
  // A folder of the module's name is no module.
  fs::create_directories(root / "first" / PluginModuleFileName());
  for (const char* dir : {"second", "third"}) std::ofstream(root / dir / PluginModuleFileName()) << "module";

  const ModuleSearch search = SearchModule({{root, "missing"}, {root, "first"}, {root, "second"}, {root, "third"}});
  // The list covers all four folders, even the one after the match.
  EXPECT_EQ(search.candidates.size(), 4u);
  EXPECT_EQ(search.found, platform::Utf8String((root / "second" / PluginModuleFileName()).lexically_normal()));

  // Without a match the candidates are still filled, in search order, so a caller can report where
  // it looked.
  const ModuleSearch none = SearchModule({{root, "missing"}, {root, "first"}});
  EXPECT_EQ(none.found, std::nullopt);
  EXPECT_EQ(none.candidates.front(),
            platform::Utf8String((root / "missing" / PluginModuleFileName()).lexically_normal()));
  fs::remove_all(root);
}

}  // namespace
}  // namespace varkel::test
