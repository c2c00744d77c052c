#include "module_path.h"

#include <cstdlib>
#include <filesystem>

#include "errors.h"
#include "platform.h"
#include "plugin_module.h"

namespace varkel {

std::vector<std::string> DefaultModulePaths() {
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return {};
  const auto dir = platform::Utf8Path(exe).parent_path();
  const std::string name = PluginModuleFileName();
  return {platform::Utf8String(dir / name),
#ifdef VARKEL_MULTIARCH
          platform::Utf8String((dir / ".." / "lib" / VARKEL_MULTIARCH / "varkel" / name).lexically_normal()),
#endif
          platform::Utf8String((dir / ".." / "lib" / "varkel" / name).lexically_normal())};
}

namespace {

// A module loader searches its library path for a bare name; a user
// naming a file means that file.
std::string AsFilePath(const std::string& path) {
  return platform::Utf8Path(path).has_parent_path() ? path : platform::Utf8String(platform::Utf8Path(".") / path);
}

}  // namespace

std::string FindPluginModule(const std::string& explicit_path) {
  if (!explicit_path.empty()) return AsFilePath(explicit_path);
  if (const std::string from_env = platform::EnvironmentVariable("VARKEL_PLUGIN"); !from_env.empty())
    return AsFilePath(from_env);
  const auto candidates = DefaultModulePaths();
  if (auto found = FirstExistingFile(candidates)) return *found;
  std::string looked;
  for (const auto& path : candidates) looked += (looked.empty() ? "" : " and ") + path;
  throw InputError("cannot find the plugin module " + PluginModuleFileName() + " (looked for " +
                   (looked.empty() ? "it beside the executable" : looked) +
                   "); give its path with --plugin or VARKEL_PLUGIN");
}

}  // namespace varkel
