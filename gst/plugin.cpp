// The GStreamer plugin file: one element, varkelfilter.
#include <gst/gst.h>

#include "varkel_filter.h"

#ifndef VERSION
#define VERSION "0.0.0"
#endif
#define PACKAGE "varkel"

static gboolean plugin_init(GstPlugin* plugin) { return gst_varkel_filter_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, varkel, "Field-aware reduction of interlaced video",
                  plugin_init, VERSION, GST_LICENSE_UNKNOWN, "Varkel", "https://varkel.invalid/")
