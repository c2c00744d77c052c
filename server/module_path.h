#pragma once

#include <string>
#include <vector>

#include "runtime/plugin_module.h"

namespace varkel {

// Where the plugin module is looked for when no path is given: beside the
// executable (the build tree), then ../lib/<multiarch>/varkel/ (installed
// into /usr on Debian) and ../lib/varkel/ (installed elsewhere).
std::vector<std::string> DefaultModulePaths();

// The module to load: `explicit_path` when given, else $VARKEL_PLUGIN,
// else the first default path that exists. Raises InputError naming the
// places looked in.
std::string FindPluginModule(const std::string& explicit_path);

}  // namespace varkel
