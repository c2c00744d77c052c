/*
 * Works out which caps can stand on one pad of the element given those on the other, for a known
 * or unknown scaling and an interlace mode. Each structure is tried two ways: passed through with
 * its interlace modes narrowed, and processed, with size, rate, format and aspect ratio mapped
 * field by field on a copy. From output to input the sizes the script takes come first, and the
 * wider set that merely rounds to the output goes to the very end. A helper that finds nothing
 * possible returns null or false, and that structure is left out.
 */
#include "gst/caps_transform.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "gst/input_format.h"
#include "filters/fraction.h"

namespace varkel::gst {

namespace {

using IntMap = std::function<void(gint64 min, gint64 max, gint64* out_min, gint64* out_max)>;
using FractionMap = std::function<bool(gint n, gint d, gint* out_n, gint* out_d)>;

// The lower end is 1 because a picture has no side of 0: a width of 1 divided by 2 gives 0 and
// becomes 1.
gint ClampToInt(gint64 v) { return gint(std::clamp<gint64>(v, 1, G_MAXINT)); }

// Maps an int, an int range or a list of either; false for other values.
bool MapInts(const GValue* in, GValue* out, const IntMap& map) {
  // A single value is treated as a range whose ends meet, so a map only has to deal with ranges.
  // The output must come in uninitialised, and stays so when false is returned.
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
      // Lists are mapped item by item, and an item that is no integer, range or list is dropped.
      // Appending takes the item over, so it is not unset here.
      if (MapInts(gst_value_list_get_value(in, i), &item, map)) gst_value_list_append_and_take_value(out, &item);
    }
    return true;
  } else {
    return false;
  }
  gint64 out_min = 0, out_max = 0;
  map(min, max, &out_min, &out_max);
  const gint lo = ClampToInt(out_min), hi = ClampToInt(out_max);
  // GStreamer wants a range's ends to differ, so a collapsed one becomes an integer: 2 to 3
  // divided by 2 is 1. The other way, multiplying back turns the single value 360 into the range
  // 720 to 721.
  if (lo == hi) {
    g_value_init(out, G_TYPE_INT);
    g_value_set_int(out, lo);
  } else {
    g_value_init(out, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(out, lo, hi);
  }
  return true;
}

// A fraction range from lo to hi, or the fraction itself where both bounds
// meet (a rate at the end of the scale kept as it is): GStreamer holds a
// range to have two distinct ends.
void SetFractionSpan(GValue* out, gint lo_n, gint lo_d, gint hi_n, gint hi_d) {
  // Ends that meet or cross give the lower one alone; with both bounds overflowed that is
  // G_MAXINT/1.
  if (gst_util_fraction_compare(lo_n, lo_d, hi_n, hi_d) >= 0) {
    g_value_init(out, GST_TYPE_FRACTION);
    gst_value_set_fraction(out, lo_n, lo_d);
    return;
  }
  g_value_init(out, GST_TYPE_FRACTION_RANGE);
  gst_value_set_fraction_range_full(out, lo_n, lo_d, hi_n, hi_d);
}

// Maps a fraction, a fraction range or a list of either; a bound that
// overflows goes to the end of the scale.
bool MapFractions(const GValue* in, GValue* out, const FractionMap& map) {
  if (GST_VALUE_HOLDS_FRACTION(in)) {
    gint n = 0, d = 1;
    g_value_init(out, GST_TYPE_FRACTION);
    // The map fails only when the product does not fit a fraction of two ints.
    if (map(gst_value_get_fraction_numerator(in), gst_value_get_fraction_denominator(in), &n, &d))
      gst_value_set_fraction(out, n, d);
    else
      gst_value_set_fraction(out, G_MAXINT, 1);
    return true;
  }
  if (GST_VALUE_HOLDS_FRACTION_RANGE(in)) {
    const GValue* lo = gst_value_get_fraction_range_min(in);
    const GValue* hi = gst_value_get_fraction_range_max(in);
    // Each bound is mapped by itself, so one may overflow while the other holds: 0/1 to G_MAXINT/1
    // at double rate becomes 0/1 to G_MAXINT/1 again, at half rate 0/1 to G_MAXINT/2.
    gint lo_n = 0, lo_d = 1, hi_n = G_MAXINT, hi_d = 1;
    if (!map(gst_value_get_fraction_numerator(lo), gst_value_get_fraction_denominator(lo), &lo_n, &lo_d))
      lo_n = G_MAXINT, lo_d = 1;
    if (!map(gst_value_get_fraction_numerator(hi), gst_value_get_fraction_denominator(hi), &hi_n, &hi_d))
      hi_n = G_MAXINT, hi_d = 1;
    SetFractionSpan(out, lo_n, lo_d, hi_n, hi_d);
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

// A missing field stays missing, which in caps means no limit, and a value of another type stays
// as it was. The new value is finished before it replaces the old one, because the old one belongs
// to the structure and is still being read until then.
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

// Division drops the remainder, so 720 and 721 both give 360 by 2. The divisor is captured by
// value, as the returned function outlives this call.
IntMap DivideBy(int divisor) {
  return [divisor](gint64 min, gint64 max, gint64* out_min, gint64* out_max) {
    *out_min = min / divisor;
    *out_max = max / divisor;
  };
}

// Every input size whose quotient falls in the range; a quotient of 0
// stands for 1, as DivideBy clamps it.
IntMap MultiplyBy(int divisor) {
  // The inverse of that rounding: by 2, an output of 360 comes from 720 to 721, and an output of 1
  // from 1 to 3, since 1 / 2 = 0 counts as 1. The 64-bit values leave room for G_MAXINT times the
  // divisor, which MapInts then clamps.
  return [divisor](gint64 min, gint64 max, gint64* out_min, gint64* out_max) {
    *out_min = min <= 1 ? 1 : min * divisor;
    *out_max = max * divisor + divisor - 1;
  };
}

// Multiplies a rate by num/den, so 60/1 with 1/2 is 30/1; the way back swaps the two arguments.
// False tells of an overflow.
FractionMap ScaleRate(int num, int den) {
  return [num, den](gint n, gint d, gint* out_n, gint* out_d) {
    return gst_util_fraction_multiply(n, d, num, den, out_n, out_d) != FALSE;
  };
}

// With the scaling unknown, nothing on one side limits the other, so even fixed sizes and rates
// are replaced by full ranges.
void SetAnySize(GstStructure* s) {
  gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                    "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
}

// Reads the output's width and height, so they must be mapped before this is called. An input
// without an aspect ratio counts as 1/1.
void SetOutputAspect(GstStructure* out, const GstStructure* in, const Scaling& scaling) {
  gint par_n = 1, par_d = 1;
  if (gst_structure_has_field(in, "pixel-aspect-ratio") &&
      !gst_structure_get_fraction(in, "pixel-aspect-ratio", &par_n, &par_d))
    return;  // a range or a list: any aspect ratio in, any out
  gint in_w = 0, in_h = 0, out_w = 0, out_h = 0, n = 0, d = 0;
  // Reading an int fails on a range or a list, so this holds only when all four sizes are single
  // values.
  const bool fixed = gst_structure_get_int(in, "width", &in_w) && gst_structure_get_int(in, "height", &in_h) &&
                     gst_structure_get_int(out, "width", &out_w) && gst_structure_get_int(out, "height", &out_h);
  // Fixed sizes take the real rounding into account, as when 721 becomes 360. Otherwise the
  // divisors stand in for it: halving only the height turns 1/1 into 1/2, and halving both sides
  // changes nothing.
  const bool done = fixed ? KeepDisplayAspect(par_n, par_d, in_w, in_h, out_w, out_h, &n, &d)
                          : gst_util_fraction_multiply(par_n, par_d, scaling.width_divisor, scaling.height_divisor,
                                                       &n, &d);
  // When no ratio can be worked out the field goes, since the copy still holds the input's, which
  // would be wrong for the new size.
  if (done) gst_structure_set(out, "pixel-aspect-ratio", GST_TYPE_FRACTION, n, d, nullptr);
  else gst_structure_remove_field(out, "pixel-aspect-ratio");
}

// A value of every mode in `modes`.
void ModesValue(std::initializer_list<const char*> modes, GValue* value) {
  // One mode is written as a plain string, not a list of one, so that the field counts as fixed.
  // An empty set would give an empty list, and callers turn that away first.
  if (modes.size() == 1) {
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, *modes.begin());
    return;
  }
  g_value_init(value, GST_TYPE_LIST);
  for (const char* mode : modes) {
    GValue item = G_VALUE_INIT;
    g_value_init(&item, G_TYPE_STRING);
    g_value_set_string(&item, mode);
    gst_value_list_append_and_take_value(value, &item);
  }
}

// Narrows the structure's interlace mode to `modes`; false when none is
// left. Caps without one are progressive.
bool RestrictInterlace(GstStructure* s, std::initializer_list<const char*> modes) {
  // Caps that name no mode are accepted only where "progressive" is among the modes, and the field
  // is not added to them.
  const GValue* current = gst_structure_get_value(s, "interlace-mode");
  if (current == nullptr)
    return std::find_if(modes.begin(), modes.end(), [](const char* m) { return g_str_equal(m, "progressive"); }) !=
           modes.end();
  if (modes.size() == 0) return false;
  GValue allowed = G_VALUE_INIT;
  ModesValue(modes, &allowed);
  GValue both = G_VALUE_INIT;
  // The result is initialised only when the two overlap, so there is nothing to unset otherwise. A
  // list of "interleaved" and "mixed" narrowed to "progressive" and "mixed" leaves "mixed".
  const bool any = gst_value_intersect(&both, current, &allowed);
  g_value_unset(&allowed);
  if (any) gst_structure_take_value(s, "interlace-mode", &both);
  return any;
}

// The interlace modes that are processed under each setting. The lists are static because an
// initializer_list only refers to its elements, and those of a local one would be gone on return.
std::initializer_list<const char*> ProcessedModes(Mode mode) {
  static const std::initializer_list<const char*> kAuto = {"interleaved", "mixed"}, kInterleaved = {"interleaved"},
                                                      kEvery = {"progressive", "interleaved", "mixed"}, kNone = {};
  switch (mode) {
    case Mode::kAuto: return kAuto;
    case Mode::kInterlaced: return kEvery;
    case Mode::kDisabled: return kNone;
    case Mode::kInterleaved: return kInterleaved;
  }
  return kAuto;
}

// The counterpart of ProcessedModes: under each setting, every one of the three modes is in
// exactly one of the two lists. PassesThrough states the same choice for a single mode, so the
// three have to change together.
std::initializer_list<const char*> PassedModes(Mode mode) {
  static const std::initializer_list<const char*> kAuto = {"progressive"}, kInterleaved = {"progressive", "mixed"},
                                                      kEvery = {"progressive", "interleaved", "mixed"}, kNone = {};
  switch (mode) {
    case Mode::kAuto: return kAuto;
    case Mode::kInterlaced: return kNone;
    case Mode::kDisabled: return kEvery;
    case Mode::kInterleaved: return kInterleaved;
  }
  return kAuto;
}

// Does not clamp, so the caller makes sure that the value fits an int.
void SetInt(GValue* out, gint64 v) {
  g_value_init(out, G_TYPE_INT);
  g_value_set_int(out, gint(v));
}

// The input sizes the script takes that give these output sizes; false
// when there are none.
bool TakenInputs(const GValue* in, GValue* out, const SizeRule& rule) {
  if (G_VALUE_HOLDS_INT(in)) {
    // One output size may come from several inputs; those beyond an int cannot be written in caps
    // and are dropped.
    const std::vector<gint64> inputs = rule.InputsFor(g_value_get_int(in));
    std::vector<gint64> fitting;
    for (gint64 v : inputs)
      if (v <= G_MAXINT) fitting.push_back(v);
    if (fitting.empty()) return false;
    if (fitting.size() == 1) {
      SetInt(out, fitting[0]);
      return true;
    }
    g_value_init(out, GST_TYPE_LIST);
    for (gint64 v : fitting) {
      GValue item = G_VALUE_INIT;
      SetInt(&item, v);
      gst_value_list_append_and_take_value(out, &item);
    }
    return true;
  }
  if (GST_VALUE_HOLDS_INT_RANGE(in)) {
    const gint64 divisor = rule.Divisor(), step = rule.Step();
    // Finds the multiples of the step among all inputs that divide into the range. With divisor 2
    // and step 4, outputs 1 to 100 reach inputs 2 to 201, which round inwards to 4 to 200.
    // GStreamer also needs both ends of a stepped range to be multiples of its step.
    const gint64 lo = std::max<gint64>(gst_value_get_int_range_min(in), 1) * divisor;
    const gint64 hi = std::min<gint64>(gint64(gst_value_get_int_range_max(in)) * divisor + divisor - 1, G_MAXINT);
    const gint64 first = (lo + step - 1) / step * step, last = hi / step * step;
    // No multiple may fall inside: with divisor 2 and step 16, outputs 1 to 5 reach inputs 2 to
    // 11, so first is 16 and last 0. The step is tested here because it is cast to an int below.
    if (step > G_MAXINT || first > last) return false;
    if (first == last) {
      SetInt(out, first);
    } else {
      g_value_init(out, GST_TYPE_INT_RANGE);
      gst_value_set_int_range_step(out, gint(first), gint(last), gint(step));
    }
    return true;
  }
  if (GST_VALUE_HOLDS_LIST(in)) {
    g_value_init(out, GST_TYPE_LIST);
    for (guint i = 0; i < gst_value_list_get_size(in); ++i) {
      GValue item = G_VALUE_INIT;
      if (TakenInputs(gst_value_list_get_value(in, i), &item, rule)) gst_value_list_append_and_take_value(out, &item);
    }
    if (gst_value_list_get_size(out) > 0) return true;
    // Callers drop the value without unsetting it when they get false, so the empty list is
    // released here.
    g_value_unset(out);
    return false;
  }
  return false;
}

// True for a missing field, which sets no limit. False means that no input size fits, and the
// caller must give up the whole structure.
bool MapTakenField(GstStructure* s, const char* field, const SizeRule& rule) {
  const GValue* value = gst_structure_get_value(s, field);
  if (value == nullptr) return true;
  GValue mapped = G_VALUE_INIT;
  if (!TakenInputs(value, &mapped, rule)) return false;
  gst_structure_take_value(s, field, &mapped);
  return true;
}

// Values that are no strings are skipped, so a field of an unexpected type yields no formats and
// MapFormats refuses it.
std::vector<std::string> FormatsOf(const GValue* value) {
  std::vector<std::string> formats;
  if (G_VALUE_HOLDS_STRING(value)) {
    formats.emplace_back(g_value_get_string(value));
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
      const GValue* item = gst_value_list_get_value(value, i);
      if (G_VALUE_HOLDS_STRING(item)) formats.emplace_back(g_value_get_string(item));
    }
  }
  return formats;
}

// Keeps the order of first appearance, since earlier entries in a caps list are preferred.
void AddOnce(std::vector<std::string>& formats, const std::string& format) {
  if (std::find(formats.begin(), formats.end(), format) == formats.end()) formats.push_back(format);
}

bool IsConverted(GstVideoFormat format) {
  const auto converted = ConvertedFormats();
  return std::any_of(converted.begin(), converted.end(),
                     [format](const ConvertedFormat& f) { return f.format == format; });
}

// The formats on the other side of the processing: the functions make
// what 8-bit 4:2:0 they are given, and converted input becomes either of
// them; output of either comes from itself or from any converted format.
// False when none is left. Caps without a format keep none.
bool MapFormats(GstStructure* s, GstPadDirection direction) {
  // A format that is neither served as it stands nor converted is dropped without refusing the
  // others. From the output side a converted format is dropped as well, because processing never
  // produces one.
  const GValue* value = gst_structure_get_value(s, "format");
  if (value == nullptr) return true;
  std::vector<std::string> mapped;
  bool converted = false;
  for (const std::string& name : FormatsOf(value)) {
    const GstVideoFormat format = gst_video_format_from_string(name.c_str());
    if (ServedAsItStands(format)) {
      AddOnce(mapped, name);
    } else if (direction == GST_PAD_SINK && IsConverted(format)) {
      converted = true;
      // However many converted formats the input lists, these two are added once each.
      AddOnce(mapped, "I420");
      AddOnce(mapped, "YV12");
    }
  }
  // The conversion sites its chroma as MPEG-2 does, whatever the input's.
  if (converted) gst_structure_remove_field(s, "chroma-site");
  // Converted formats are added after those that need no conversion, which keeps the latter
  // preferred. The test for an empty list stops an output format that cannot be made from gaining
  // inputs this way.
  if (direction == GST_PAD_SRC && !mapped.empty())
    for (const ConvertedFormat& f : ConvertedFormats()) AddOnce(mapped, gst_video_format_to_string(f.format));
  if (mapped.empty()) return false;
  GValue result = G_VALUE_INIT;
  if (mapped.size() == 1) {
    g_value_init(&result, G_TYPE_STRING);
    g_value_set_string(&result, mapped[0].c_str());
  } else {
    g_value_init(&result, GST_TYPE_LIST);
    for (const std::string& name : mapped) {
      GValue item = G_VALUE_INIT;
      g_value_init(&item, G_TYPE_STRING);
      g_value_set_string(&item, name.c_str());
      gst_value_list_append_and_take_value(&result, &item);
    }
  }
  gst_structure_take_value(s, "format", &result);
  return true;
}

// Converted input keeps its range. Caps without a colorimetry take the
// format's default, and grey's default is full range where I420's is
// limited: the output says so. (A grey picture's chroma is neutral under
// any matrix; BT.601's is named.)
void KeepConvertedRange(GstStructure* out, const GstStructure* in) {
  // The input's format is read because the output's has been mapped by now. A list gives null
  // here, so only a single format is handled.
  const char* name = gst_structure_get_string(in, "format");
  if (name == nullptr || gst_structure_has_field(in, "colorimetry")) return;
  const GstVideoFormat format = gst_video_format_from_string(name);
  if (!IsConverted(format)) return;
  GstVideoInfo info;
  // The size is arbitrary: the call is made to learn the format's default colorimetry, which does
  // not depend on it.
  if (!gst_video_info_set_format(&info, format, 16, 16)) return;
  GstVideoColorimetry colorimetry = GST_VIDEO_INFO_COLORIMETRY(&info);
  if (colorimetry.range != GST_VIDEO_COLOR_RANGE_0_255) return;
  if (colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN) colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
  gchar* text = gst_video_colorimetry_to_string(&colorimetry);
  if (text != nullptr) gst_structure_set(out, "colorimetry", G_TYPE_STRING, text, nullptr);
  g_free(text);
}

// Input caps processed into these output caps.
GstStructure* ProcessedOutput(const GstStructure* in, const Scaling& scaling, Mode mode) {
  // Works on a copy, as the input belongs to its caps; the caller owns the result. The interlace
  // test here only decides whether this input is processed at all, since the field is overwritten
  // with "progressive" below.
  GstStructure* out = gst_structure_copy(in);
  if (!RestrictInterlace(out, ProcessedModes(mode)) || !MapFormats(out, GST_PAD_SINK)) {
    gst_structure_free(out);
    return nullptr;
  }
  // Progressive frames have no field order, and the input's would contradict the new mode.
  gst_structure_remove_field(out, "field-order");
  gst_structure_set(out, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
  KeepConvertedRange(out, in);
  if (!scaling.known) {
    SetAnySize(out);
    gst_structure_remove_field(out, "pixel-aspect-ratio");
    return out;
  }
  MapIntField(out, "width", DivideBy(scaling.width_divisor));
  MapIntField(out, "height", DivideBy(scaling.height_divisor));
  MapFractionField(out, "framerate", ScaleRate(scaling.rate_num, scaling.rate_den));
  // Last, because it needs the sizes just mapped.
  SetOutputAspect(out, in, scaling);
  return out;
}

// The inputs processed into these output caps: those the script takes
// when `taken`, else every size that maps to them.
GstStructure* ProcessedInput(const GstStructure* out, const Scaling& scaling, Mode mode, bool taken) {
  // Turned away before copying; it also keeps an empty set from ModesValue further down.
  if (ProcessedModes(mode).size() == 0) return nullptr;
  GstStructure* in = gst_structure_copy(out);
  // Processing makes progressive frames only, so an output that rules them out has no processed
  // input.
  if (!RestrictInterlace(in, {"progressive"}) || !MapFormats(in, GST_PAD_SRC)) {
    gst_structure_free(in);
    return nullptr;
  }
  // The output's aspect ratio belongs to the scaled picture, so it must not limit the input's;
  // without the field any ratio is accepted.
  gst_structure_remove_fields(in, "field-order", "pixel-aspect-ratio", nullptr);
  GValue modes = G_VALUE_INIT;
  ModesValue(ProcessedModes(mode), &modes);
  gst_structure_take_value(in, "interlace-mode", &modes);
  if (!scaling.known) {
    SetAnySize(in);
    return in;
  }
  // One failing side is enough to refuse the structure, even if the width has already been
  // replaced, since the copy is thrown away.
  if (taken) {
    if (!MapTakenField(in, "width", scaling.width) || !MapTakenField(in, "height", scaling.height)) {
      gst_structure_free(in);
      return nullptr;
    }
  } else {
    MapIntField(in, "width", MultiplyBy(scaling.width_divisor));
    MapIntField(in, "height", MultiplyBy(scaling.height_divisor));
  }
  // The ratio is turned over to go back: where the output runs at half rate, 30/1 needs 60/1.
  MapFractionField(in, "framerate", ScaleRate(scaling.rate_den, scaling.rate_num));
  // An output rate beyond caps stands at G_MAXINT/1: every input rate from
  // there on maps to it.
  gint n = 0, d = 0, lo_n = 0, lo_d = 0;
  // Reads the output's rate, as the copy's has been mapped already. At double rate the inputs are
  // G_MAXINT/2 to G_MAXINT/1. At half rate the product overflows, the test fails and the
  // G_MAXINT/1 set by MapFractions stays.
  if (!taken && gst_structure_get_fraction(out, "framerate", &n, &d) && n == G_MAXINT && d == 1 &&
      gst_util_fraction_multiply(n, d, scaling.rate_den, scaling.rate_num, &lo_n, &lo_d)) {
    GValue rates = G_VALUE_INIT;
    SetFractionSpan(&rates, lo_n, lo_d, G_MAXINT, 1);
    gst_structure_take_value(in, "framerate", &rates);
  }
  return in;
}

// The input side and the output side are alike here, so one function serves both directions; only
// the interlace mode is narrowed.
GstStructure* PassedThrough(const GstStructure* s, Mode mode) {
  GstStructure* copy = gst_structure_copy(s);
  if (RestrictInterlace(copy, PassedModes(mode))) return copy;
  gst_structure_free(copy);
  return nullptr;
}

// Takes over the structure, and skips a null so that callers can hand in a result directly. The
// features still belong to the source caps and are copied, which keeps, for example, a memory type
// with its structure.
void Append(GstCaps* caps, GstStructure* s, GstCapsFeatures* features) {
  if (s != nullptr) gst_caps_append_structure_full(caps, s, features ? gst_caps_features_copy(features) : nullptr);
}

}  // namespace

bool KeepDisplayAspect(int par_n, int par_d, int in_w, int in_h, int out_w, int out_h, int* out_n, int* out_d) {
  // Sizes and the denominator must be positive, but a numerator of 0 or below goes on. Its sign is
  // set aside in 64 bits, because the lowest int has no positive counterpart, and is put back at
  // the end.
  if (par_d <= 0 || in_w <= 0 || in_h <= 0 || out_w <= 0 || out_h <= 0) return false;
  // A caps fraction keeps its sign in the numerator.
  const uint64_t magnitude = par_n < 0 ? uint64_t(-int64_t(par_n)) : uint64_t(par_n);
  // The limit of G_MAXINT makes both parts fit the ints they are returned in; a denominator of 0
  // means no ratio was found.
  const AspectRatio kept = NearestSampleAspect(AspectRatio{magnitude, uint64_t(par_d)}, uint64_t(in_w),
                                               uint64_t(in_h), uint64_t(out_w), uint64_t(out_h), uint64_t(G_MAXINT));
  if (kept.den == 0) return false;
  *out_n = par_n < 0 ? -int(kept.num) : int(kept.num);
  *out_d = int(kept.den);
  return true;
}

// Modes other than progressive and mixed, among them interleaved, pass only when processing is
// disabled.
bool PassesThrough(Mode mode, GstVideoInterlaceMode interlace) {
  switch (interlace) {
    case GST_VIDEO_INTERLACE_MODE_PROGRESSIVE: return mode != Mode::kInterlaced;
    case GST_VIDEO_INTERLACE_MODE_MIXED: return mode == Mode::kInterleaved || mode == Mode::kDisabled;
    default: return mode == Mode::kDisabled;
  }
}

GstCaps* TransformCaps(GstPadDirection direction, GstCaps* caps, const Scaling& scaling, Mode mode) {
  // ANY has no structures to loop over, and would otherwise end as empty caps, which match
  // nothing.
  if (gst_caps_is_any(caps)) return gst_caps_new_any();
  GstCaps* result = gst_caps_new_empty();
  GstCaps* fallback = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    GstCapsFeatures* features = gst_caps_get_features(caps, i);
    // The untouched form comes before the processed one, so it is preferred where both are
    // possible.
    Append(result, PassedThrough(s, mode), features);
    if (direction == GST_PAD_SINK) {
      Append(result, ProcessedOutput(s, scaling, mode), features);
    } else {
      Append(result, ProcessedInput(s, scaling, mode, true), features);
      // With an unknown scaling both calls would give the same structure, so the second is left
      // out.
      if (scaling.known) Append(fallback, ProcessedInput(s, scaling, mode, false), features);
    }
  }
  // Appending takes over the fallback caps. Two output structures A and B give passed A, taken A,
  // passed B, taken B, then wide A, wide B, so a size the script takes is found before one that
  // only rounds to the output.
  gst_caps_append(result, fallback);
  return result;
}

}  // namespace varkel::gst
