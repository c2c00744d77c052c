// A plugin module that calls its host's environment by the platform's slot
// numbers (Itanium ABI), with no header of ours: loaded into our host, it
// tells whether each slot does what the platform says it does. Its entry
// point's description lists every slot that answered wrongly ("" when
// none did); its function "ProbeFrames" does the same for the frame slots
// and Invoke and raises the list through ThrowError; its AtExit function
// marks the process environment.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/published_form.h"

namespace published {
namespace {



void Check(std::string& failures, bool ok, const char* what) {
  if (!ok) failures += std::string(failures.empty() ? "" : "; ") + what;
}

char* CallVSprintf(Env* env, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char* text = Slot<char* (*)(Env*, const char*, va_list)>(env, kVSprintf)(env, fmt, args);
  va_end(args);
  return text;
}

bool Throws(void (*call)(Env*), Env* env) {
  try {
    call(env);
  } catch (...) {
    return true;
  }
  return false;
}

Value Int(int i) { return Value::OfInt(i); }

// Returns its argument; as a module of these platforms does, it adds one
// reference to each clip argument for the host's release after success.
Value Echo(Value args, void*, Env*) {
  Value first(args.array[0]);
  AddRef(first.clip);
  return first;
}

Value ProbeFrames(Value args, void*, Env* env) {
  std::string failures;
  const Info vi{64, 32, 25, 1, 1, int(0xA0000008u), 0, 0, 0, 0, 0};
  {
    FrameHandle frame = Slot<FrameHandle (*)(Env*, const Info&, int)>(env, kNewVideoFrame)(env, vi, 16);
    Check(failures, frame.p && frame.p->refcount == 1 && frame.p->vfb->refcount == 1, "NewVideoFrame writable");
    Check(failures, frame.p->row_size == 64 && frame.p->height == 32 && frame.p->pitch >= 64, "NewVideoFrame Y plane");
    Check(failures, frame.p->pitchUV >= 32 && frame.p->pitch % 16 == 0 && frame.p->pitchUV % 16 == 0,
          "NewVideoFrame chroma pitch");
    uint8_t* y = frame.p->vfb->data + frame.p->offset;
    for (int r = 0; r < 32; ++r) std::memset(y + r * frame.p->pitch, r, 64);

    FrameHandle sub = Slot<FrameHandle (*)(Env*, FrameHandle, int, int, int, int)>(env, kSubframe)(
        env, frame, frame.p->pitch * 2, frame.p->pitch * 2, 32, 8);
    Check(failures, sub.p && sub.p->vfb == frame.p->vfb && sub.p->offset == frame.p->offset + frame.p->pitch * 2 &&
                        sub.p->row_size == 32 && sub.p->height == 8 && sub.p->pitch == frame.p->pitch * 2,
          "Subframe geometry");
    Check(failures, sub.p && sub.p->vfb->data[sub.p->offset + sub.p->pitch] == 4, "Subframe rows");

    FrameHandle copy(frame.p);
    FrameHandle shared(frame.p);
    const bool made = Slot<bool (*)(Env*, FrameHandle*)>(env, kMakeWritable)(env, &copy);
    Check(failures, made && copy.p != frame.p && copy.p->refcount == 1 && copy.p->vfb->refcount == 1,
          "MakeWritable of a shared frame");
    Check(failures, copy.p->vfb->data[copy.p->offset + 5 * copy.p->pitch + 63] == 5, "MakeWritable copies");
    uint8_t rows[4][8];
    Slot<void (*)(Env*, uint8_t*, int, const uint8_t*, int, int, int)>(env, kBitBlt)(
        env, &rows[0][0], 8, y + 10 * frame.p->pitch, frame.p->pitch, 8, 4);
    Check(failures, rows[0][0] == 10 && rows[3][7] == 13, "BitBlt");
  }
  Value echoed = Slot<Value (*)(Env*, const char*, Value, const char**)>(env, kInvoke)(env, "probeecho", args, nullptr);
  Check(failures, echoed.type == 'c' && echoed.clip == args.array[0].clip, "Invoke of a registered function");
  if (!failures.empty()) Slot<void (*)(Env*, const char*, ...)>(env, kThrowError)(env, "ProbeFrames: %s", failures.c_str());
  // Where the host releases clip arguments once more after success.
  AddRef(args.array[0].clip);
  return echoed;
}

// Seen by the test after the host is gone, when this module is too.
void MarkAtExit(void*, Env*) { setenv("VARKEL_PROBE_AT_EXIT", "ran", 1); }

}  // namespace
}  // namespace published

using namespace published;

extern "C" __attribute__((visibility("default"))) const char* AvisynthPluginInit2(Env* env) {
  std::string failures;
  Check(failures, Slot<int (*)(Env*)>(env, kGetCPUFlags)(env) != -1, "GetCPUFlags");
  const char* saved = Slot<char* (*)(Env*, const char*, int)>(env, kSaveString)(env, "abcdef", 3);
  Check(failures, saved && std::strcmp(saved, "abc") == 0, "SaveString");
  const char* printed = Slot<char* (*)(Env*, const char*, ...)>(env, kSprintf)(env, "%d-%s", 42, "x");
  Check(failures, printed && std::strcmp(printed, "42-x") == 0, "Sprintf");
  const char* vprinted = CallVSprintf(env, "%05d|%s", 7, "seven");
  Check(failures, vprinted && std::strcmp(vprinted, "00007|seven") == 0, "VSprintf");

  Slot<void (*)(Env*, const char*, const char*, ApplyFunc, void*)>(env, kAddFunction)(env, "ProbeFrames", "c",
                                                                                     ProbeFrames, nullptr);
  Slot<void (*)(Env*, const char*, const char*, ApplyFunc, void*)>(env, kAddFunction)(env, "ProbeEcho", "c", Echo,
                                                                                     nullptr);
  auto exists = Slot<bool (*)(Env*, const char*)>(env, kFunctionExists);
  Check(failures, exists(env, "probeframes") && !exists(env, "NoSuchFunction"), "FunctionExists");

  Check(failures, !Throws([](Env* e) { Slot<void (*)(Env*, int)>(e, kCheckVersion)(e, 2); }, env), "CheckVersion(2)");
  Check(failures, Throws([](Env* e) { Slot<void (*)(Env*, int)>(e, kCheckVersion)(e, 3); }, env), "CheckVersion(3)");
  Check(failures, Slot<int (*)(Env*, int)>(env, kSetMemoryMax)(env, 0) > 0, "SetMemoryMax");

  auto set_var = Slot<bool (*)(Env*, const char*, const Value&)>(env, kSetVar);
  auto get_var = Slot<Value (*)(Env*, const char*)>(env, kGetVar);
  set_var(env, "width", Int(720));
  Slot<bool (*)(Env*, const char*, const Value&)>(env, kSetGlobalVar)(env, "height", Int(480));
  Check(failures, get_var(env, "width").integer == 720 && get_var(env, "HEIGHT").integer == 480, "SetVar and GetVar");
  Slot<void (*)(Env*, int)>(env, kPushContext)(env, 0);
  set_var(env, "inner", Int(1));
  Check(failures, get_var(env, "inner").integer == 1, "a variable of a context");
  Slot<void (*)(Env*)>(env, kPopContext)(env);
  Check(failures, Throws([](Env* e) { Slot<Value (*)(Env*, const char*)>(e, kGetVar)(e, "inner"); }, env),
        "GetVar after PopContext");
  Check(failures, Throws([](Env* e) { Slot<Value (*)(Env*, const char*)>(e, kGetVar)(e, "nothing"); }, env),
        "GetVar of an unknown name");

  Slot<void (*)(Env*, ShutdownFunc, void*)>(env, kAtExit)(env, MarkAtExit, nullptr);
  return Slot<char* (*)(Env*, const char*, int)>(env, kSaveString)(env, failures.c_str(), -1);
}
