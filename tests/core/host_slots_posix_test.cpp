// Our host against a module that calls it by the platform's slot numbers,
// written without our interface header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

// Loads a probe module into an Environment, passes one clip through its ProbeFrames function, and
// checks that no reference or frame is left once the results are gone. An environment variable
// carries the sign that the module's exit function ran past the Environment's teardown.
TEST(HostSlots, AnswerAsThePlatformNumbersThem) {
  // A value inherited from the calling process would fail the check before teardown and prove
  // nothing after it.
  unsetenv("VARKEL_PROBE_AT_EXIT");
  ClipRef source = NewRandomClip(ClipInfo(64, 32));
  {
    Environment env;
    EXPECT_EQ(env.LoadPlugin(VARKEL_SLOT_PROBE_PATH), "") << "slots that answered wrongly";
    try {
      const Value args[] = {source};
      ClipRef probed = env.Call("ProbeFrames", args);
      EXPECT_EQ(probed->info().width, 64);
      EXPECT_EQ(source.use_count(), 3) << "ours, the argument's and the clip the function returned";
    } catch (const ScriptError& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(source.use_count(), 1);
    EXPECT_EQ(env.frames().LiveFrames(), 0);
    EXPECT_EQ(std::getenv("VARKEL_PROBE_AT_EXIT"), nullptr) << "AtExit functions run at teardown, not before";
  }
  ASSERT_NE(std::getenv("VARKEL_PROBE_AT_EXIT"), nullptr) << "the AtExit function did not run";
  EXPECT_STREQ(std::getenv("VARKEL_PROBE_AT_EXIT"), "ran");
}

}  // namespace
}  // namespace varkel::test
