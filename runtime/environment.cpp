/*
 * Runs script functions against the host object behind the C interface. Loading a module passes
 * its entry point to the host and then checks the registrations it added. Call looks a function up
 * by name, converts the arguments, invokes it by host index and wraps the returned clip. Failures
 * come back from the host as null plus a varkel_error and leave here as exceptions.
 */
#include "runtime/environment.h"

#include <new>
#include <variant>

#include "abi/cpu_flags.h"
#include "platform/processor.h"
#include "runtime/module_clip.h"
#include "runtime/plugin_module.h"
#include "runtime/script_error.h"

namespace varkel {

namespace {

varkel_host* NewHost(const EnvironmentOptions& options, long detected) {
  const varkel_host_options host{int(detected & options.cpu_mask), options.frames,
                                 options.failing_frame_request};
  return varkel_host_new(&host);
}

// A value as the host side takes it; clip handles go to `held`, for the
// caller to release after the call.
varkel_value HostValueOf(const Value& value, Environment& env, std::vector<varkel_clip*>& held) {
  varkel_value out{};
  out.type = TypeOf(value);
  if (const ClipRef* clip = std::get_if<ClipRef>(&value)) {
    if (*clip) held.push_back(out.clip = HostClipOf(*clip, env));
    else out.type = 'v';
  } else if (const int* integer = std::get_if<int>(&value)) {
    out.integer = *integer;
  } else if (const double* floating = std::get_if<double>(&value)) {
    out.floating = float(*floating);
  } else if (const bool* boolean = std::get_if<bool>(&value)) {
    out.boolean = *boolean;
  } else {
    // The pointer borrows the Value's own string, so the argument must outlive the host call.
    out.string = std::get<std::string>(value).c_str();
  }
  return out;
}

}  // namespace

// host_ is declared last, so detected_cpu_flags_ is already set when NewHost masks it.
Environment::Environment(EnvironmentOptions options)
    : options_(options), detected_cpu_flags_(HostCpuFlagsOf(platform::DetectIsas())), host_(NewHost(options, detected_cpu_flags_)) {}

Environment::~Environment() { host_.reset(); }

void Environment::set_cpu_mask(long mask) {
  // cpu_flags() reads options_, so the mask is stored before the host is told. A FieldFilter picks
  // its kernels at construction and keeps them under a later mask.
  options_.cpu_mask = mask;
  varkel_host_set_cpu_flags(host_.get(), cpu_flags());
}

void Environment::set_failing_frame_request(int request) {
  options_.failing_frame_request = request;
  varkel_host_set_failing_frame_request(host_.get(), request);
}

PVideoFrame Environment::NewFrame(const VideoInfo& vi, int align) {
  varkel_error error{};
  VideoFrame* frame = varkel_host_new_frame(host_.get(), &vi, align, &error);
  if (frame == nullptr) throw ScriptError(error.message);
  return AdoptFrame(frame);
}

ClipRef Environment::Call(const std::string& name, std::span<const Value> args) {
  const std::optional<ScriptFunction> function = functions().Find(name);
  if (!function) throw ScriptError("there is no function named " + name);
  if (auto mismatch = MismatchedArguments(*function, args)) throw ScriptError(*mismatch);
  std::vector<varkel_clip*> held;
  // Releases the clip handles on every way out, including a throw while later arguments are still
  // being converted. On success the ModuleClip is built first.
  struct Release {
    std::vector<varkel_clip*>& held;
    ~Release() {
      for (varkel_clip* clip : held) varkel_clip_release(clip);
    }
  } release{held};
  try {
    // Functions see one value per parameter, left-out optional ones void.
    std::vector<varkel_value> values(function->parameters.size(), varkel_value{'v', 0, 0.0f, 0, nullptr, nullptr});
    for (size_t i = 0; i < args.size(); ++i) values[i] = HostValueOf(args[i], *this, held);
    varkel_error error{};
    varkel_clip* made = varkel_host_invoke(host_.get(), function->host_index, values.data(), int(values.size()), &error);
    if (made == nullptr) RaiseHostError(error);
    return std::make_shared<ModuleClip>(made, *this);
  } catch (const std::bad_alloc&) {
    throw ScriptError(function->name + ": out of memory");
  }
}

std::string Environment::LoadPlugin(const std::string& path) {
  auto module = std::make_unique<PluginModule>(path);
  const AvisynthPluginInit2Func entry = module->entry();
  // The module is kept before its entry point runs, so it stays loaded even if initialisation
  // fails after some functions were registered.
  modules_.push_back(std::move(module));
  try {
    return Initialize(entry);
  } catch (const ScriptError& e) {
    throw ScriptError("plugin module " + path + ": " + e.what());
  }
}

std::string Environment::Initialize(AvisynthPluginInit2Func entry) {
  varkel_error error{};
  const char* description = varkel_host_initialize(host_.get(), reinterpret_cast<varkel_module_entry>(entry), &error);
  if (description == nullptr) throw ScriptError(error.message);
  // The count moves only past sound registrations: with three new ones and the second bad, it goes
  // from 0 to 1 and stops, and the next Initialize meets the same bad one again.
  for (; checked_functions_ < varkel_host_function_count(host_.get()); ++checked_functions_)
    if (auto bad = BadRegistration(host_.get(), checked_functions_)) throw ScriptError(*bad);
  return description;
}

}  // namespace varkel
