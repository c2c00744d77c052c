/*
 * Settles which plugin module file gets loaded. An explicit path wins, then the environment
 * variable, then a search through folders worked out from the executable's own location. The first
 * two are returned without a check here that the file exists, while a search that finds nothing
 * raises an error listing the candidates.
 */
#include "server/module_path.h"

#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"
#include "runtime/module_lookup.h"
#include "runtime/plugin_module.h"
#include "server/errors.h"

namespace varkel {

namespace {

std::vector<ModuleFolder> DefaultModuleFolders() {
  const std::string exe = platform::ExecutablePath();
  // The folders are all relative to the executable, so without its path there is nothing to build
  // on.
  if (exe.empty()) return {};
  const auto dir = platform::Utf8Path(exe).parent_path();
  return {{dir, {}},
#ifdef VARKEL_MULTIARCH
          {dir, std::filesystem::path("..") / "lib" / VARKEL_MULTIARCH / "varkel"},
#endif
          {dir, std::filesystem::path("..") / "lib" / "varkel"}};
}

// A module loader searches its library path for a bare name; a user
// naming a file means that file.
std::string AsFilePath(const std::string& path) {
  // A bare x.so becomes ./x.so, while lib/x.so already has a parent and passes unchanged.
  return platform::Utf8Path(path).has_parent_path() ? path : platform::Utf8String(platform::Utf8Path(".") / path);
}

}  // namespace

std::vector<std::string> DefaultModulePaths() { return ModuleFilesIn(DefaultModuleFolders()); }

std::string FindPluginModule(const std::string& explicit_path) {
  if (!explicit_path.empty()) return AsFilePath(explicit_path);
  if (const std::string from_env = platform::EnvironmentVariable("VARKEL_PLUGIN"); !from_env.empty())
    return AsFilePath(from_env);
  const ModuleSearch search = SearchModule(DefaultModuleFolders());
  if (search.found) return *search.found;
  std::string looked;
  for (const auto& path : search.candidates) looked += (looked.empty() ? "" : " and ") + path;
  throw InputError("cannot find the plugin module " + PluginModuleFileName() + " (looked for " +
                   (looked.empty() ? "it beside the executable" : looked) +
                   "); give its path with --plugin or VARKEL_PLUGIN");
}

}  // namespace varkel
