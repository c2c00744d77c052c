/*
 * Builds the plugin module's path in each folder and picks the first that exists.
 */
#include "runtime/module_lookup.h"

#include "platform/platform.h"
#include "runtime/plugin_module.h"

namespace varkel {

std::vector<std::string> ModuleFilesIn(const std::vector<ModuleFolder>& folders) {
  const std::string name = PluginModuleFileName();
  std::vector<std::string> files;
  files.reserve(folders.size());
  for (const ModuleFolder& folder : folders) {
    // An empty relative part leaves the base as written; otherwise "/a/bin" with "../lib" becomes
    // "/a/lib".
    if (folder.relative.empty())
      files.push_back(platform::Utf8String(folder.base / name));
    else
      files.push_back(platform::Utf8String((folder.base / folder.relative / name).lexically_normal()));
  }
  return files;
}

ModuleSearch SearchModule(const std::vector<ModuleFolder>& folders) {
  ModuleSearch search;
  search.candidates = ModuleFilesIn(folders);
  // When nothing is found, candidates still lists the places tried.
  search.found = FirstExistingFile(search.candidates);
  return search;
}

}  // namespace varkel
