#include "environment.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "cpu.h"
#include "plugin_module.h"
#include "script_error.h"

namespace varkel {

Environment::Environment(EnvironmentOptions options)
    : options_(options), detected_cpu_flags_(DetectCpuFlags()), frames_(options.frames) {}

Environment::~Environment() = default;

long Environment::GetCPUFlags() { return detected_cpu_flags_ & options_.cpu_mask; }

void Environment::ThrowError(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw ScriptError(message);
}

void Environment::AddFunction(const char* name, const char* params, ApplyFunc apply, void* user_data) {
  if (!functions_.Add(name, params, apply, user_data))
    throw ScriptError(std::string("AddFunction: bad registration of ") + (name ? name : "(null)") +
                      " with parameters \"" + (params ? params : "(null)") + "\"");
}

bool Environment::FunctionExists(const char* name) { return name && functions_.Find(name) != nullptr; }

AVSValue Environment::Invoke(const char* name, const AVSValue args) {
  std::vector<AVSValue> list;
  if (args.IsArray()) {
    for (int i = 0; i < args.ArraySize(); ++i) list.push_back(args[i]);
  } else if (args.Defined()) {
    list.push_back(args);
  }
  return Call(name ? name : "", list);
}

AVSValue Environment::Call(const std::string& name, std::span<const AVSValue> args) {
  const ScriptFunction* function = functions_.Find(name);
  if (function == nullptr) throw ScriptError("there is no function named " + name);
  if (auto mismatch = MismatchedArguments(*function, args)) throw ScriptError(*mismatch);
  // Factories see one element per parameter, left-out optional ones void.
  std::vector<AVSValue> full(args.begin(), args.end());
  full.resize(function->parameters.size());
  try {
    return function->apply(AVSValue(full.data(), int(full.size())), function->user_data, this);
  } catch (const std::bad_alloc&) {
    throw ScriptError(function->name + ": out of memory");
  }
}

PVideoFrame Environment::NewVideoFrame(const VideoInfo& vi, int align) {
  const int request = frame_requests_++;
  try {
    if (request == options_.failing_frame_request) throw std::bad_alloc();
    return frames_.NewFrame(vi, align);
  } catch (const std::bad_alloc&) {
    ThrowError("NewVideoFrame: cannot allocate a %dx%d frame", vi.width, vi.height);
  }
}

std::string Environment::LoadPlugin(const std::string& path) {
  modules_.push_back(std::make_unique<PluginModule>(path));
  try {
    return modules_.back()->Initialize(this);
  } catch (...) {
    modules_.pop_back();
    throw;
  }
}

}  // namespace varkel
