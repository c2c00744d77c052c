// The GStreamer plugin file: one element, varkelfilter.
#include <gst/gst.h>

#include "gst/varkel_filter.h"

#ifndef VERSION
#define VERSION "0.0.0"
#endif
#define PACKAGE "varkel"
// Where the Debian package puts the README that describes the element;
// one build serves every install prefix, so the packaged path is named.
#define VARKEL_ORIGIN "file:///usr/share/doc/varkel/README.md"

static gboolean plugin_init(GstPlugin* plugin) { return gst_varkel_filter_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, varkel, "Field-aware reduction of interlaced video",
                  plugin_init, VERSION, "MIT/X11", "Varkel", VARKEL_ORIGIN)
