// The environment as a module meets it, through a module of the test's own
// linked into the test (where the test's compiler speaks the module's ABI):
// its variables, and the errors it reports for frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

// What the test's function `Probe(clip)` does with the environment it is
// given; it returns the clip it made. Like any module's factory it leaves
// its argument one more reference where the host releases it after the call.
std::function<PClip(const PClip& child, IScriptEnvironment* env)> probe_body;

AVSValue VARKEL_CDECL Probe(AVSValue args, void*, IScriptEnvironment* env) {
  AVSValue made(probe_body(args[0].AsClip(), env));
#if VARKEL_HOST_RELEASES_CLIP_ARGUMENTS
  if (const PClip child = args[0].AsClip()) child->AddRef();
#endif
  return made;
}

const char* VARKEL_PLUGIN_CALL ProbeEntry(IScriptEnvironment* env) {
  env->AddFunction("Probe", "c", Probe, nullptr);
  return "probe";
}

ClipRef CallProbe(Environment& env, const ClipRef& child) {
  env.Initialize(ProbeEntry);
  const Value args[] = {child};
  return env.Call("Probe", args);
}

TEST(ModuleVariables, AModulesOwnVariableHidesAGlobalOfTheSameName) {
  struct Seen {
    int own = 0, in_context = 0, after_context = 0;
    bool global_kept = false;
  } seen;
  probe_body = [&](const PClip& child, IScriptEnvironment* env) {
    env->SetGlobalVar("depth", AVSValue(8));
    env->SetVar("Depth", AVSValue(10));
    seen.own = env->GetVar("depth").AsInt();
    env->PushContext();
    env->SetVar("DEPTH", AVSValue(12));
    seen.in_context = env->GetVar("depth").AsInt();
    env->PopContext();
    seen.after_context = env->GetVar("depth").AsInt();
    env->SetVar("depth", AVSValue(14));
    env->SetGlobalVar("depth", AVSValue(16));
    seen.global_kept = env->GetVar("depth").AsInt() == 14;
    return child;
  };
  Environment env;
  CallProbe(env, NewRandomClip(ClipInfo(64, 32)));
  EXPECT_EQ(seen.own, 10);
  EXPECT_EQ(seen.in_context, 12);
  EXPECT_EQ(seen.after_context, 10);
  EXPECT_TRUE(seen.global_kept) << "a later global replaced the module's own variable";
}

// A runtime clip whose frame 0 fails.
class FailingFirstFrame : public MemoryClip {
 public:
  explicit FailingFirstFrame(const VideoInfo& vi) : MemoryClip(vi, [](int, VideoFrame&) {}) {}
  PVideoFrame Frame(int n, Environment& env) override {
    if (n == 0) throw ScriptError("the child's frame 0 is damaged");
    return MemoryClip::Frame(n, env);
  }
};

// A filter that makes do without its child's frame 0 and fails frame 1
// with an error of its own.
class MakesDo : public GenericVideoFilter {
 public:
  using GenericVideoFilter::GenericVideoFilter;
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override {
    if (n == 1) env->ThrowError("MakesDo: frame %d has no source", n);
    try {
      return child->GetFrame(n, env);
    } catch (const AvisynthError&) {
      return env->NewVideoFrame(vi);
    }
  }
};

TEST(ModuleErrors, AFrameFailsWithTheModulesOwnErrorAfterItCaughtAChildsOne) {
  probe_body = [](const PClip& child, IScriptEnvironment*) { return PClip(new MakesDo(child)); };
  Environment env;
  ClipRef filter = CallProbe(env, std::make_shared<FailingFirstFrame>(ClipInfo(64, 32)));
  EXPECT_NO_THROW(filter->Frame(0, env)) << "the filter made do without its child's frame";
  try {
    filter->Frame(1, env);
    ADD_FAILURE() << "frame 1 was made";
  } catch (const ScriptError& e) {
    EXPECT_STREQ(e.what(), "MakesDo: frame 1 has no source");
  }
  EXPECT_NO_THROW(filter->Frame(2, env));
  try {
    filter->Frame(0, env);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "frame 0 failed again: " << e.what();
  }
}

}  // namespace
}  // namespace varkel::test
