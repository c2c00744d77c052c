#include "module_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "platform.h"

namespace varkel {

std::string PluginModuleFileName() { return platform::ModuleFileName("VarkelReduceBy2"); }

std::vector<std::string> DefaultModulePaths() {
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return {};
  const auto dir = std::filesystem::path(exe).parent_path();
  const std::string name = PluginModuleFileName();
  return {(dir / name).string(), (dir / ".." / "lib" / "varkel" / name).lexically_normal().string()};
}

namespace {

// dlopen searches the library path for a name without a slash; a user
// naming a file means that file.
std::string AsFilePath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

std::string FindPluginModule(const std::string& explicit_path) {
  if (!explicit_path.empty()) return AsFilePath(explicit_path);
  if (const char* from_env = std::getenv("VARKEL_PLUGIN"); from_env && *from_env) return AsFilePath(from_env);
  const auto candidates = DefaultModulePaths();
  std::error_code error;
  for (const auto& path : candidates)
    if (std::filesystem::is_regular_file(path, error)) return path;
  std::string looked;
  for (const auto& path : candidates) looked += (looked.empty() ? "" : " and ") + path;
  throw InputError("cannot find the plugin module " + PluginModuleFileName() + " (looked for " +
                   (looked.empty() ? "it beside the executable" : looked) +
                   "); give its path with --plugin or VARKEL_PLUGIN");
}

}  // namespace varkel
