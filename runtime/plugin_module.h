#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/varkel_host.h"
#include "platform/platform.h"

namespace varkel {

// The plugin module's file name on this platform.
std::string PluginModuleFileName();

// The first of `paths` (UTF-8) that names a regular file.
std::optional<std::string> FirstExistingFile(const std::vector<std::string>& paths);

// A loaded plugin module. Opening it runs none of its code; Initialize
// calls the entry point.
class PluginModule {
 public:
  // Raises ScriptError when the file is missing, is not a module or has no
  // entry point.
  explicit PluginModule(const std::string& path);
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;
  ~PluginModule();

  AvisynthPluginInit2Func entry() const { return entry_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::LoadedModule module_;
  AvisynthPluginInit2Func entry_ = nullptr;
};

}  // namespace varkel
