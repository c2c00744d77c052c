#include "plugin_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "script_error.h"

namespace varkel {

namespace {
constexpr char kEntryPoint[] = "AvisynthPluginInit2";
}

PluginModule::PluginModule(const std::string& path) : path_(path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    throw ScriptError("cannot load plugin module " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw ScriptError("cannot load plugin module " + path + ": not a regular file");
  // A bare name would send dlopen searching the library path for some other
  // file than the one just checked.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw ScriptError("cannot load plugin module " + path + ": not a loadable module (" +
                      (why ? why : "unknown reason") + ")");
  }
  entry_ = reinterpret_cast<AvisynthPluginInit2Func>(dlsym(handle_, kEntryPoint));
  if (entry_ == nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
    throw ScriptError("plugin module " + path + " has no entry point " + kEntryPoint);
  }
}

PluginModule::~PluginModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string PluginModule::Initialize(IScriptEnvironment* env) {
  const char* description = entry_(env);
  return description ? description : "";
}

}  // namespace varkel
