#include "environment.h"

#include <cstdarg>
#include <filesystem>
#include <new>
#include <system_error>

#include "cpu.h"
#include "module_clip.h"
#include "plugin_module.h"
#include "script_error.h"

namespace varkel {

namespace {

varkel_host* NewHost(const EnvironmentOptions& options, long detected) {
  const varkel_host_options host{int(detected & options.cpu_mask), options.frames,
                                 options.failing_frame_request};
  return varkel_host_new(&host);
}

// A script value as the host side takes it; clip handles go to `held`,
// for the caller to release after the call.
varkel_value HostValueOf(const AVSValue& value, Environment& env, std::vector<varkel_clip*>& held) {
  varkel_value out{};
  out.type = value.Type();
  switch (value.Type()) {
    case 'c':
      if (value.AsClip()) held.push_back(out.clip = HostClipOf(value.AsClip(), env));
      else out.type = 'v';
      break;
    case 'i': out.integer = value.AsInt(); break;
    case 'f': out.floating = value.AsFloat(); break;
    case 'b': out.boolean = value.AsBool(); break;
    case 's': out.string = value.AsString(); break;
    default: out.type = 'v'; break;
  }
  return out;
}

}  // namespace

Environment::Environment(EnvironmentOptions options)
    : options_(options), detected_cpu_flags_(DetectCpuFlags()), host_(NewHost(options, detected_cpu_flags_)) {}

Environment::~Environment() {
  for (auto it = shutdown_.rbegin(); it != shutdown_.rend(); ++it) it->function(it->user_data, this);
  host_.reset();
}

int Environment::GetCPUFlags() { return int(detected_cpu_flags_ & options_.cpu_mask); }

void Environment::set_cpu_mask(long mask) {
  options_.cpu_mask = mask;
  varkel_host_set_cpu_flags(host_.get(), GetCPUFlags());
}

void Environment::set_failing_frame_request(int request) {
  options_.failing_frame_request = request;
  varkel_host_set_failing_frame_request(host_.get(), request);
}

char* Environment::SaveString(const char* s, int length) { return varkel_host_save_string(host_.get(), s, length); }

char* Environment::Sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char* text = VSprintf(fmt, args);
  va_end(args);
  return text;
}

char* Environment::VSprintf(const char* fmt, va_list val) { return varkel_host_vsprintf(host_.get(), fmt, val); }

void Environment::ThrowError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* message = VSprintf(format, args);
  va_end(args);
  throw ScriptError(message ? message : "out of memory");
}

void Environment::AddFunction(const char* name, const char*, ApplyFunc, void*) {
  throw ScriptError(std::string("AddFunction: ") + (name ? name : "(null)") +
                    ": functions are registered by plugin modules");
}

bool Environment::FunctionExists(const char* name) { return name && functions().Find(name).has_value(); }

AVSValue Environment::Invoke(const char* name, const AVSValue args, const char**) {
  std::vector<AVSValue> list;
  if (args.IsArray()) {
    for (int i = 0; i < args.ArraySize(); ++i) list.push_back(args[i]);
  } else if (args.Defined()) {
    list.push_back(args);
  }
  return Call(name ? name : "", list);
}

AVSValue Environment::GetVar(const char* name) {
  for (auto level = variables_.rbegin(); name && level != variables_.rend(); ++level)
    if (auto found = level->find(name); found != level->end()) return found->second;
  throw NotFound();
}

bool Environment::SetVar(const char* name, const AVSValue& val) {
  return name && variables_.back().insert_or_assign(name, val).second;
}

bool Environment::SetGlobalVar(const char* name, const AVSValue& val) {
  return name && variables_.front().insert_or_assign(name, val).second;
}

void Environment::PushContext(int) { variables_.emplace_back(); }

void Environment::PopContext() {
  if (variables_.size() > 1) variables_.pop_back();
}

PVideoFrame Environment::NewVideoFrame(const VideoInfo& vi, int align) {
  varkel_error error{};
  VideoFrame* frame = varkel_host_new_frame(host_.get(), &vi, align, &error);
  if (frame == nullptr) throw ScriptError(error.message);
  return AdoptFrame(frame);
}

bool Environment::MakeWritable(PVideoFrame* pvf) {
  // The handle's reference moves to the host side, so that a frame held
  // only here is seen as writable there.
  VideoFrame* frame = pvf->get();
  frame->AddRef();
  *pvf = PVideoFrame();
  varkel_error error{};
  const int made = varkel_host_make_writable(host_.get(), &frame, &error);
  *pvf = AdoptFrame(frame);
  if (made < 0) throw ScriptError(error.message);
  return made == 1;
}

void Environment::BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size, int height) {
  varkel_host_bit_blt(host_.get(), dstp, dst_pitch, srcp, src_pitch, row_size, height);
}

void Environment::AtExit(ShutdownFunc function, void* user_data) {
  if (function) shutdown_.push_back({function, user_data});
}

void Environment::CheckVersion(int version) {
  varkel_error error{};
  if (varkel_host_check_version(host_.get(), version, &error) < 0) throw ScriptError(error.message);
}

PVideoFrame Environment::Subframe(PVideoFrame src, int rel_offset, int new_pitch, int new_row_size, int new_height) {
  return AdoptFrame(varkel_host_subframe(host_.get(), src.get(), rel_offset, new_pitch, new_row_size, new_height));
}

int Environment::SetMemoryMax(int mem) {
  if (mem > 0) memory_max_mb_ = mem;
  return memory_max_mb_;
}

int Environment::SetWorkingDir(const char* newdir) {
  std::error_code error;
  if (newdir) std::filesystem::current_path(newdir, error);
  return newdir && !error ? 0 : 1;
}

AVSValue Environment::Call(const std::string& name, std::span<const AVSValue> args) {
  const std::optional<ScriptFunction> function = functions().Find(name);
  if (!function) throw ScriptError("there is no function named " + name);
  if (auto mismatch = MismatchedArguments(*function, args)) throw ScriptError(*mismatch);
  std::vector<varkel_clip*> held;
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
    return AVSValue(PClip(new ModuleClip(made, *this)));
  } catch (const std::bad_alloc&) {
    throw ScriptError(function->name + ": out of memory");
  }
}

std::string Environment::LoadPlugin(const std::string& path) {
  auto module = std::make_unique<PluginModule>(path);
  const AvisynthPluginInit2Func entry = module->entry();
  modules_.push_back(std::move(module));
  try {
    return Initialize(entry);
  } catch (const ScriptError& e) {
    throw ScriptError("plugin module " + path + ": " + e.what());
  }
}

std::string Environment::Initialize(AvisynthPluginInit2Func entry) {
  varkel_error error{};
  const char* description = varkel_host_initialize(host_.get(), entry, &error);
  if (description == nullptr) throw ScriptError(error.message);
  for (; checked_functions_ < varkel_host_function_count(host_.get()); ++checked_functions_)
    if (auto bad = BadRegistration(host_.get(), checked_functions_)) throw ScriptError(*bad);
  return description;
}

}  // namespace varkel
