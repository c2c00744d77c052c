// The module as a host meets it: what it exports, what it registers and
// what the loader says about files that are no module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/plugin_module.h"
#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Exercises the plugin module through the runtime's own environment: what it registers, how a bad
// file is refused and how calls are checked before they succeed. The registration and call tests
// start from a PluginHost that already has the module's functions; the loader test makes a new
// Environment per file, so one case cannot affect the next. Refusals must arrive as ScriptError,
// since any other exception escapes the handlers and fails the test.
TEST(PluginModule, RegistersTheTableInOrderAndDescribesItself) {
  PluginHost host;
  EXPECT_EQ(host.description, "`VarkelReduceBy2' Fast Interlaced reduce by 2");
  std::vector<std::pair<std::string, std::string>> registered;
  for (const auto& f : host.env.functions().All()) registered.emplace_back(f.name, f.params);
  EXPECT_THAT(registered, ElementsAre(std::pair{"VarkelReduceBy2", "c"}, std::pair{"VarkelReduceBy2At60", "ci"},
                                      std::pair{"VarkelSelectTopFields", "c"}));
}

TEST(PluginModule, LoaderNamesWhatIsWrongWithAFile) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("varkel-loader-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "text.so") << "not a module\n";
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {(dir / "missing.so").string(), "No such file"},
      {dir.string(), "not a regular file"},
      {(dir / "text.so").string(), "not a loadable module"},
      // A real shared object without the entry point.
      {VARKEL_FOREIGN_MODULE, "has no entry point AvisynthPluginInit2"},
  };
  for (const Case& c : cases) {
    // Skips a foreign module this machine does not have; it would otherwise fail with "No such
    // file" instead of the expected message. The missing.so case is meant to be absent and still
    // runs.
    if (!std::filesystem::exists(c.path) && std::string(c.message) != "No such file") continue;
    Environment env;
    try {
      env.LoadPlugin(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const ScriptError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.path;
      EXPECT_THAT(e.what(), HasSubstr(c.path));
    }
    // A refused file must leave no function registered.
    EXPECT_TRUE(env.functions().All().empty());
  }
  std::filesystem::remove_all(dir);
}

TEST(PluginModule, CallsAreCheckedAgainstTheParameterString) {
  PluginHost host;
  ClipRef clip = NewRandomClip(ClipInfo(64, 32));
  const Value clip_only[] = {clip};
  // A bool is not converted to fill an int parameter.
  const Value clip_and_bool[] = {clip, true};
  const Value clip_int_int[] = {clip, 1, 2};
  const Value int_only[] = {1};
  struct Case {
    const char* function;
    // A span does not own its values, so the argument arrays are named locals that outlive the
    // loop.
    std::span<const Value> args;
    const char* message;
  } cases[] = {
      {"VarkelReduceBy2At60", clip_only, "VarkelReduceBy2At60(clip, int) needs argument 2 (int)"},
      {"VarkelReduceBy2At60", clip_and_bool, "argument 2 must be int, given bool"},
      {"VarkelReduceBy2At60", clip_int_int, "takes 2 arguments, given 3"},
      {"VarkelReduceBy2", int_only, "argument 1 must be clip, given int"},
      {"VarkelNoSuchThing", clip_only, "there is no function named VarkelNoSuchThing"},
  };
  // Counted once the argument arrays exist, so that references they hold are included; refused
  // calls must leave the count unchanged.
  const int references = clip.use_count();
  for (const Case& c : cases) {
    try {
      host.env.Call(c.function, c.args);
      ADD_FAILURE() << c.function << " accepted its arguments";
    } catch (const ScriptError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  EXPECT_EQ(clip.use_count(), references);
}

}  // namespace
}  // namespace varkel::test
