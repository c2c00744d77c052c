// What `varkel` says of a script it cannot serve as written: a usage error
// that shows the script with a caret under the fault and, for a name the
// module lacks, the name it most likely meant and where the names are
// listed; and what it says of a function chained after another, which
// takes that one's progressive frames as fields.
#include <gmock/gmock.h>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

TEST_F(CliTest, ScriptMistakesAreUsageErrorsThatPointAtTheFault) {
  WriteFile(Path("in.y4m"), RandomY4m(2));
  const std::string repeated = "VarkelReduceBy2().VarkelReduceBy2().VarkelReduceBy2().VarkelReduceBy2()."
                               "VarkelReduceBy2().VarkelReduceBy2().";
  const struct {
    const char* name;
    std::string script;
    std::string err;
  } cases[] = {
      {"a near name, chained", "VarkelSelectTopFields.VarkelReduceBy3",
       "varkel: column 23: there is no function named VarkelReduceBy3; did you mean VarkelReduceBy2? (varkel "
       "functions lists the functions)\n"
       "  VarkelSelectTopFields.VarkelReduceBy3\n"
       "                        ^~~~~~~~~~~~~~~\n"},
      {"a near name in other letters", "varkelselecttopfield",
       "varkel: column 1: there is no function named varkelselecttopfield; did you mean VarkelSelectTopFields? "
       "(varkel functions lists the functions)\n"
       "  varkelselecttopfield\n"
       "  ^~~~~~~~~~~~~~~~~~~~\n"},
      {"a name near none", "Foo()",
       "varkel: column 1: there is no function named Foo (varkel functions lists the functions)\n"
       "  Foo()\n"
       "  ^~~\n"},
      {"arguments that do not fit", "VarkelReduceBy2().VarkelReduceBy2At60(1, 2)",
       "varkel: column 19: VarkelReduceBy2At60 takes 1 argument (int), given 2\n"
       "  VarkelReduceBy2().VarkelReduceBy2At60(1, 2)\n"
       "                    ^~~~~~~~~~~~~~~~~~~\n"},
      {"a character beyond ASCII", "VarkelReduceBy2 \xf0\x9f\x98\x80",
       "varkel: column 17: expected '.' or the end of the script, found '\xf0\x9f\x98\x80'\n"
       "  VarkelReduceBy2 \xf0\x9f\x98\x80\n"
       "                  ^\n"},
      {"the end too soon", "VarkelReduceBy2At60(",
       "varkel: column 21: expected an argument of VarkelReduceBy2At60, found the end\n"
       "  VarkelReduceBy2At60(\n"
       "                      ^\n"},
      {"line breaks and tabs", "VarkelReduceBy2\n\t.(",
       "varkel: column 19: expected a function name, found '('\n"
       "  VarkelReduceBy2  .(\n"
       "                    ^\n"},
      {"a long script", repeated + "VarkelReduceBy3",
       "varkel: column 109: there is no function named VarkelReduceBy3; did you mean VarkelReduceBy2? (varkel "
       "functions lists the functions)\n"
       "  ...By2().VarkelReduceBy2().VarkelReduceBy3\n"
       "                             ^~~~~~~~~~~~~~~\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"run -o out.y4m", "info"}) {
      SCOPED_TRACE(command);
      const Outcome run = Varkel(std::string(command) + " -i in.y4m " + Quote(c.script));
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Files(), std::vector<std::string>{"in.y4m"}) << "output left behind";
    }
  }
}

// Every function writes progressive frames; the next in a chain splits
// them into fields all the same, as it does input marked progressive.
TEST_F(CliTest, AFunctionChainedAfterAnotherIsWarnedOfTheProgressiveFramesItTakes) {
  WriteFile(Path("in.y4m"), RandomY4m(2, 32, 32));
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"VarkelReduceBy2At60(1).VarkelReduceBy2At60(1)",
       "varkel: warning: VarkelReduceBy2At60 (column 24) is given the progressive frames VarkelReduceBy2At60 makes; "
       "it treats each frame as two fields\n"},
      {"'VarkelSelectTopFields . VarkelReduceBy2 . VarkelReduceBy2'",
       "varkel: warning: VarkelReduceBy2 (column 25) is given the progressive frames VarkelSelectTopFields makes; it "
       "treats each frame as two fields\n"},
      {"--quiet VarkelReduceBy2At60(1).VarkelReduceBy2At60(1)", ""},
      {"VarkelReduceBy2At60(1)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = Varkel(std::string("run -i in.y4m -o out.y4m ") + c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace varkel::test
