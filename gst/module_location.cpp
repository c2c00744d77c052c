#include "module_location.h"

#include <filesystem>
#include <system_error>

#include "platform.h"

#ifndef VARKEL_INSTALL_PREFIX
#define VARKEL_INSTALL_PREFIX "/usr/local"
#endif

namespace varkel::gst {

std::vector<std::string> ModuleCandidates(const std::string& gst_plugin_file) {
  namespace fs = std::filesystem;
  const std::string name = platform::ModuleFileName("VarkelReduceBy2");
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
  std::error_code error;
  for (const auto& path : candidates)
    if (std::filesystem::is_regular_file(path, error)) return path;
  return candidates.front();
}

}  // namespace varkel::gst
