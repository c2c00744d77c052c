// Where a front end looks for the plugin module when it is not told: each
// front end names its folders (the CLI beside its executable, the element
// beside its GStreamer plugin file), and both look for the same file name
// in them the same way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varkel {

// One folder to look in: `base`, or the folder reached from it by
// `relative` (written in lexically normal form, so that a message names
// the place plainly).
struct ModuleFolder {
  std::filesystem::path base;
  std::filesystem::path relative;
};

// The plugin module's file in each folder, in order, as UTF-8 paths.
std::vector<std::string> ModuleFilesIn(const std::vector<ModuleFolder>& folders);

// The files looked at, in order, and the first of them that exists.
struct ModuleSearch {
  std::vector<std::string> candidates;
  std::optional<std::string> found;
};
ModuleSearch SearchModule(const std::vector<ModuleFolder>& folders);

}  // namespace varkel
