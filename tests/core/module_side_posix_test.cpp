// The environment as a module meets it, through a module of the test's own
// linked into the test (where the test's compiler speaks the module's ABI):
// its variables, and the errors it reports for frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "runtime/clip_errors.h"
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

// A runtime clip whose frames 1 and 2 fail, each in its own way.
class FailingTwice : public MemoryClip {
 public:
  FailingTwice(const VideoInfo& vi, void (*first)(), void (*second)())
      : MemoryClip(vi, [](int, VideoFrame&) {}), first_(first), second_(second) {}
  PVideoFrame Frame(int n, Environment& env) override {
    if (n == 1) first_();
    if (n == 2) second_();
    return MemoryClip::Frame(n, env);
  }

 private:
  void (*first_)();
  void (*second_)();
};

// A filter that makes do without its child's frame 1, keeps that error's
// text and, asked for frame 2, either raises the text again as its own
// error or lets its child's error for frame 2 pass as it came.
class Recalls : public GenericVideoFilter {
 public:
  Recalls(const PClip& child, bool raises_again) : GenericVideoFilter(child), raises_again_(raises_again) {}
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override {
    if (n == 2 && raises_again_) env->ThrowError("%s", kept_.c_str());
    try {
      return child->GetFrame(n, env);
    } catch (const AvisynthError& e) {
      if (n != 1) throw;
      kept_ = e.msg;
      return env->NewVideoFrame(vi);
    }
  }

 private:
  bool raises_again_;
  std::string kept_;
};

// What the caller of a frame sees: the kind of error and its text, or "".
std::string FailureOf(const ClipRef& filter, int n, Environment& env) {
  try {
    filter->Frame(n, env);
    return "";
  } catch (const EndOfStream&) {
    return "end of stream";
  } catch (const InputError& e) {
    return std::string("input: ") + e.what();
  } catch (const platform::Interrupted&) {
    return "interrupted";
  } catch (const ScriptError& e) {
    return std::string("script: ") + e.what();
  }
}

// The host tells a child's error from a module's by the very text it
// raised, not by its letters: an error the module caught and raised again
// later, or its child's next one with the same words, is reported as that
// later error with its own kind, never as the one caught before.
TEST(ModuleErrors, AnErrorAfterACaughtOneWithTheSameTextIsReportedAsItself) {
  struct Case {
    const char* what;
    void (*first)();   // the child's frame 1, which the filter makes do without
    void (*second)();  // the child's frame 2
    bool raises_again;
    const char* reported;
  } cases[] = {
      {"the filter raises a damaged input's text again", [] { throw InputError("y4m: frame 1 is cut short"); }, [] {},
       true, "script: y4m: frame 1 is cut short"},
      {"the filter raises the end of stream's text again", [] { throw EndOfStream(); }, [] {}, true,
       "script: end of stream"},
      {"the filter raises an interrupt's text again", [] { throw platform::Interrupted(); }, [] {}, true,
       "script: interrupted"},
      {"the child's input is damaged twice", [] { throw InputError("y4m: the stream is cut short"); },
       [] { throw InputError("y4m: the stream is cut short"); }, false, "input: y4m: the stream is cut short"},
      {"damaged input, then the end of the stream", [] { throw InputError("end of stream"); },
       [] { throw EndOfStream(); }, false, "end of stream"},
      {"the end of the stream, then damaged input", [] { throw EndOfStream(); },
       [] { throw InputError("end of stream"); }, false, "input: end of stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe_body = [&](const PClip& child, IScriptEnvironment*) { return PClip(new Recalls(child, c.raises_again)); };
    Environment env;
    ClipRef filter = CallProbe(env, std::make_shared<FailingTwice>(ClipInfo(64, 32), c.first, c.second));
    EXPECT_EQ(FailureOf(filter, 0, env), "");
    EXPECT_EQ(FailureOf(filter, 1, env), "") << "the filter made do without its child's frame";
    EXPECT_EQ(FailureOf(filter, 2, env), c.reported);
    EXPECT_EQ(FailureOf(filter, 3, env), "");
  }
}

}  // namespace
}  // namespace varkel::test
