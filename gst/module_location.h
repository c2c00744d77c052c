// Where the element finds the Varkel plugin module when its `plugin`
// property is not set: relative to the GStreamer plugin file itself, so an
// installed element finds the installed module and a build tree's element
// the build tree's.
#pragma once

#include <string>
#include <vector>

namespace varkel::gst {

// The places looked in, in order: for a GStreamer plugin file in
// PREFIX/lib/gstreamer-1.0, PREFIX/lib/varkel (the installed layout) and
// PREFIX/bin (the build tree, where PREFIX is the build directory); then
// the install prefix the element was built for. `gst_plugin_file` may be
// empty when the element was registered without a plugin file.
std::vector<std::string> ModuleCandidates(const std::string& gst_plugin_file);

// The first candidate that exists, else the first candidate (so that a
// failure to load names where the module was expected).
std::string DefaultModulePath(const std::string& gst_plugin_file);

}  // namespace varkel::gst
