// varkelfilter: the Varkel functions inside a GStreamer pipeline. The
// element hosts the plugin module through the same runtime as `varkel run`
// and applies a script of its functions to raw I420 or YV12 video.
#pragma once

#include <gst/gst.h>
#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define GST_TYPE_VARKEL_FILTER (gst_varkel_filter_get_type())
G_DECLARE_FINAL_TYPE(GstVarkelFilter, gst_varkel_filter, GST, VARKEL_FILTER, GstBaseTransform)

// Registers the element with `plugin`, whose file tells where the plugin
// module lies by default (null for an element registered statically).
gboolean gst_varkel_filter_register(GstPlugin* plugin);

G_END_DECLS
