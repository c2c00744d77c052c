// What a test host of the published form keeps of a module's registration,
// and the environment slots that serve it: the CPU flags it reports, the
// functions the module added, the text it keeps and the errors it raises.
// `Host` derives from Registration and is the environment's context.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/published_form.h"

namespace published {

struct Registered {
  std::string name, params;
  ApplyFunc apply;
  void* user_data;
};

struct Registration {
  int cpu_flags = 0;
  std::vector<Registered> functions;
  std::deque<std::string> strings;
};

template <class Host>
Host& HostOf(Env* env) {
  return *static_cast<Host*>(env->context);
}

template <class Host>
int GetCPUFlags(Env* env) {
  return HostOf<Host>(env).cpu_flags;
}

template <class Host>
char* SaveString(Env* env, const char* s, int length) {
  auto& kept = HostOf<Host>(env).strings.emplace_back(s, length < 0 ? std::strlen(s) : size_t(length));
  return kept.data();
}

template <class Host>
[[noreturn]] void ThrowError(Env* env, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  throw AvisynthError{SaveString<Host>(env, text, -1)};
}

template <class Host>
void AddFunction(Env* env, const char* name, const char* params, ApplyFunc apply, void* user_data) {
  HostOf<Host>(env).functions.push_back({name, params, apply, user_data});
}

// The registration's slots with the host's own NewVideoFrame.
template <class Host>
ModuleSlots RegistrationSlots(void* new_video_frame) {
  return {GetCPUFlags<Host>, SaveString<Host>, ThrowError<Host>, AddFunction<Host>, new_video_frame};
}

}  // namespace published
