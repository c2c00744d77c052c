/*
 * Builds the list of folders that may hold the plugin module, in order of preference, and hands it
 * to the runtime's lookup.
 */
#include "gst/module_location.h"

#include <filesystem>

#include "runtime/module_lookup.h"

#ifndef VARKEL_INSTALL_PREFIX
#define VARKEL_INSTALL_PREFIX "/usr/local"
#endif

namespace varkel::gst {

namespace {

std::vector<ModuleFolder> ModuleFolders(const std::string& gst_plugin_file) {
  namespace fs = std::filesystem;
  std::vector<ModuleFolder> folders;
  if (!gst_plugin_file.empty()) {
    const fs::path dir = fs::path(gst_plugin_file).parent_path();
    folders.push_back({dir, fs::path("..") / "varkel"});
    folders.push_back({dir, fs::path("..") / ".." / "bin"});
  }
  // Added with or without a plugin file, so the folder list is never empty.
  folders.push_back({fs::path(VARKEL_INSTALL_PREFIX), fs::path("lib") / "varkel"});
  return folders;
}

}  // namespace

std::vector<std::string> ModuleCandidates(const std::string& gst_plugin_file) {
  return ModuleFilesIn(ModuleFolders(gst_plugin_file));
}

std::string DefaultModulePath(const std::string& gst_plugin_file) {
  const ModuleSearch search = SearchModule(ModuleFolders(gst_plugin_file));
  // The argument of value_or is evaluated even when a module was found, so candidates must have a
  // first entry in both cases.
  return search.found.value_or(search.candidates.front());
}

}  // namespace varkel::gst
