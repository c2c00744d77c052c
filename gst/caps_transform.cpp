#include "caps_transform.h"

#include <algorithm>
#include <functional>

namespace varkel::gst {

namespace {

using IntMap = std::function<void(gint64 min, gint64 max, gint64* out_min, gint64* out_max)>;
using FractionMap = std::function<bool(gint n, gint d, gint* out_n, gint* out_d)>;

gint ClampToInt(gint64 v) { return gint(std::clamp<gint64>(v, 1, G_MAXINT)); }

// Maps an int, an int range or a list of either; false for other values.
bool MapInts(const GValue* in, GValue* out, const IntMap& map) {
  gint64 min = 0, max = 0;
  if (G_VALUE_HOLDS_INT(in)) {
    min = max = g_value_get_int(in);
  } else if (GST_VALUE_HOLDS_INT_RANGE(in)) {
    min = gst_value_get_int_range_min(in);
    max = gst_value_get_int_range_max(in);
  } else if (GST_VALUE_HOLDS_LIST(in)) {
    g_value_init(out, GST_TYPE_LIST);
    for (guint i = 0; i < gst_value_list_get_size(in); ++i) {
      GValue item = G_VALUE_INIT;
      if (MapInts(gst_value_list_get_value(in, i), &item, map)) gst_value_list_append_and_take_value(out, &item);
    }
    return true;
  } else {
    return false;
  }
  gint64 out_min = 0, out_max = 0;
  map(min, max, &out_min, &out_max);
  const gint lo = ClampToInt(out_min), hi = ClampToInt(out_max);
  if (lo == hi) {
    g_value_init(out, G_TYPE_INT);
    g_value_set_int(out, lo);
  } else {
    g_value_init(out, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(out, lo, hi);
  }
  return true;
}

// Maps a fraction, a fraction range or a list of either; a bound that
// overflows goes to the end of the scale.
bool MapFractions(const GValue* in, GValue* out, const FractionMap& map) {
  if (GST_VALUE_HOLDS_FRACTION(in)) {
    gint n = 0, d = 1;
    g_value_init(out, GST_TYPE_FRACTION);
    if (map(gst_value_get_fraction_numerator(in), gst_value_get_fraction_denominator(in), &n, &d))
      gst_value_set_fraction(out, n, d);
    else
      gst_value_set_fraction(out, G_MAXINT, 1);
    return true;
  }
  if (GST_VALUE_HOLDS_FRACTION_RANGE(in)) {
    const GValue* lo = gst_value_get_fraction_range_min(in);
    const GValue* hi = gst_value_get_fraction_range_max(in);
    gint lo_n = 0, lo_d = 1, hi_n = G_MAXINT, hi_d = 1;
    if (!map(gst_value_get_fraction_numerator(lo), gst_value_get_fraction_denominator(lo), &lo_n, &lo_d))
      lo_n = G_MAXINT, lo_d = 1;
    if (!map(gst_value_get_fraction_numerator(hi), gst_value_get_fraction_denominator(hi), &hi_n, &hi_d))
      hi_n = G_MAXINT, hi_d = 1;
    g_value_init(out, GST_TYPE_FRACTION_RANGE);
    gst_value_set_fraction_range_full(out, lo_n, lo_d, hi_n, hi_d);
    return true;
  }
  if (GST_VALUE_HOLDS_LIST(in)) {
    g_value_init(out, GST_TYPE_LIST);
    for (guint i = 0; i < gst_value_list_get_size(in); ++i) {
      GValue item = G_VALUE_INIT;
      if (MapFractions(gst_value_list_get_value(in, i), &item, map)) gst_value_list_append_and_take_value(out, &item);
    }
    return true;
  }
  return false;
}

void MapIntField(GstStructure* s, const char* field, const IntMap& map) {
  const GValue* value = gst_structure_get_value(s, field);
  if (value == nullptr) return;
  GValue mapped = G_VALUE_INIT;
  if (MapInts(value, &mapped, map)) gst_structure_take_value(s, field, &mapped);
}

void MapFractionField(GstStructure* s, const char* field, const FractionMap& map) {
  const GValue* value = gst_structure_get_value(s, field);
  if (value == nullptr) return;
  GValue mapped = G_VALUE_INIT;
  if (MapFractions(value, &mapped, map)) gst_structure_take_value(s, field, &mapped);
}

IntMap DivideBy(int divisor) {
  return [divisor](gint64 min, gint64 max, gint64* out_min, gint64* out_max) {
    *out_min = min / divisor;
    *out_max = max / divisor;
  };
}

// Every input size whose quotient falls in the range.
IntMap MultiplyBy(int divisor) {
  return [divisor](gint64 min, gint64 max, gint64* out_min, gint64* out_max) {
    *out_min = min * divisor;
    *out_max = max * divisor + divisor - 1;
  };
}

FractionMap ScaleRate(int num, int den) {
  return [num, den](gint n, gint d, gint* out_n, gint* out_d) {
    return gst_util_fraction_multiply(n, d, num, den, out_n, out_d) != FALSE;
  };
}

void SetAnySize(GstStructure* s) {
  gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                    "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
}

void SetOutputAspect(GstStructure* out, const GstStructure* in, const Scaling& scaling) {
  gint par_n = 1, par_d = 1;
  if (gst_structure_has_field(in, "pixel-aspect-ratio") &&
      !gst_structure_get_fraction(in, "pixel-aspect-ratio", &par_n, &par_d))
    return;  // a range or a list: any aspect ratio in, any out
  gint in_w = 0, in_h = 0, out_w = 0, out_h = 0, n = 0, d = 0;
  const bool fixed = gst_structure_get_int(in, "width", &in_w) && gst_structure_get_int(in, "height", &in_h) &&
                     gst_structure_get_int(out, "width", &out_w) && gst_structure_get_int(out, "height", &out_h);
  const bool done = fixed ? KeepDisplayAspect(par_n, par_d, in_w, in_h, out_w, out_h, &n, &d)
                          : gst_util_fraction_multiply(par_n, par_d, scaling.width_divisor, scaling.height_divisor,
                                                       &n, &d);
  if (done) gst_structure_set(out, "pixel-aspect-ratio", GST_TYPE_FRACTION, n, d, nullptr);
  else gst_structure_remove_field(out, "pixel-aspect-ratio");
}

GstStructure* ToOutput(const GstStructure* in, const Scaling& scaling) {
  GstStructure* out = gst_structure_copy(in);
  gst_structure_remove_field(out, "field-order");
  gst_structure_set(out, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
  if (!scaling.known) {
    SetAnySize(out);
    gst_structure_remove_field(out, "pixel-aspect-ratio");
    return out;
  }
  MapIntField(out, "width", DivideBy(scaling.width_divisor));
  MapIntField(out, "height", DivideBy(scaling.height_divisor));
  MapFractionField(out, "framerate", ScaleRate(scaling.rate_num, scaling.rate_den));
  SetOutputAspect(out, in, scaling);
  return out;
}

GstStructure* ToInput(const GstStructure* out, const Scaling& scaling) {
  GstStructure* in = gst_structure_copy(out);
  gst_structure_remove_fields(in, "interlace-mode", "field-order", "pixel-aspect-ratio", nullptr);
  if (!scaling.known) {
    SetAnySize(in);
    return in;
  }
  MapIntField(in, "width", MultiplyBy(scaling.width_divisor));
  MapIntField(in, "height", MultiplyBy(scaling.height_divisor));
  MapFractionField(in, "framerate", ScaleRate(scaling.rate_den, scaling.rate_num));
  return in;
}

}  // namespace

bool KeepDisplayAspect(int par_n, int par_d, int in_w, int in_h, int out_w, int out_h, int* out_n, int* out_d) {
  if (in_w <= 0 || in_h <= 0 || out_w <= 0 || out_h <= 0) return false;
  gint n = 0, d = 0;
  // par' = par * (in_w / out_w) / (in_h / out_h)
  return gst_util_fraction_multiply(par_n, par_d, in_w, out_w, &n, &d) &&
         gst_util_fraction_multiply(n, d, out_h, in_h, out_n, out_d);
}

GstCaps* TransformCaps(GstPadDirection direction, GstCaps* caps, const Scaling& scaling) {
  if (gst_caps_is_any(caps)) return gst_caps_new_any();
  GstCaps* result = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    GstCapsFeatures* features = gst_caps_get_features(caps, i);
    GstStructure* mapped = direction == GST_PAD_SINK ? ToOutput(s, scaling) : ToInput(s, scaling);
    result = gst_caps_merge_structure_full(result, mapped, features ? gst_caps_features_copy(features) : nullptr);
  }
  return result;
}

}  // namespace varkel::gst
