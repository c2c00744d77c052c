#include "module_location.h"

#include <filesystem>

#include "plugin_module.h"

#ifndef VARKEL_INSTALL_PREFIX
#define VARKEL_INSTALL_PREFIX "/usr/local"
#endif

namespace varkel::gst {

std::vector<std::string> ModuleCandidates(const std::string& gst_plugin_file) {
  namespace fs = std::filesystem;
  const std::string name = PluginModuleFileName();
  std::vector<std::string> candidates;
  if (!gst_plugin_file.empty()) {
    const fs::path dir = fs::path(gst_plugin_file).parent_path();
    candidates.push_back((dir / ".." / "varkel" / name).lexically_normal().string());
    candidates.push_back((dir / ".." / ".." / "bin" / name).lexically_normal().string());
  }
  candidates.push_back((fs::path(VARKEL_INSTALL_PREFIX) / "lib" / "varkel" / name).lexically_normal().string());
  return candidates;
}

std::string DefaultModulePath(const std::string& gst_plugin_file) {
  const auto candidates = ModuleCandidates(gst_plugin_file);
  return FirstExistingFile(candidates).value_or(candidates.front());
}

}  // namespace varkel::gst
