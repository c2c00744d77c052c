/*
 * Finds the plugin module's file and loads it, resolving its entry point without calling it. The
 * constructor either leaves a usable entry point or throws a ScriptError naming the path.
 */
#include "runtime/plugin_module.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "runtime/script_error.h"

namespace varkel {

std::string PluginModuleFileName() { return platform::ModuleFileName("VarkelReduceBy2"); }

std::optional<std::string> FirstExistingFile(const std::vector<std::string>& paths) {
  std::error_code error;
  // With the error code overload, a path that cannot be examined counts as no match and the search
  // goes on.
  for (const auto& path : paths)
    if (std::filesystem::is_regular_file(platform::Utf8Path(path), error)) return path;
  return std::nullopt;
}

namespace {
constexpr char kEntryPoint[] = "AvisynthPluginInit2";
}

PluginModule::PluginModule(const std::string& path) : path_(path) {
  std::error_code error;
  const auto status = std::filesystem::status(platform::Utf8Path(path), error);
  if (error) throw ScriptError("cannot load plugin module " + path + ": " + error.message());
  if (!std::filesystem::is_regular_file(status))
    throw ScriptError("cannot load plugin module " + path + ": not a regular file");
  std::string why;
  module_ = platform::LoadedModule::Open(path, why);
  if (!module_) throw ScriptError("cannot load plugin module " + path + ": not a loadable module (" + why + ")");
  // The entry point takes one pointer, whose size is the argument byte count in a decorated
  // stdcall name on 32-bit Windows.
  const std::string export_name = platform::StdcallExportName(kEntryPoint, sizeof(IScriptEnvironment*));
  // Points into the loaded module, so it must not be called after this object is gone.
  entry_ = reinterpret_cast<AvisynthPluginInit2Func>(module_.Symbol(export_name.c_str()));
  if (entry_ == nullptr) throw ScriptError("plugin module " + path + " has no entry point " + kEntryPoint);
}

PluginModule::~PluginModule() = default;

}  // namespace varkel
