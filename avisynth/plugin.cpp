// The catalogue's functions through AviSynth+'s C plugin interface, under
// the module's names and positional forms, so that a script written for the
// module runs unchanged and gets the same bytes, and on every planar YUV and
// gray format the functions take. The checks, messages, geometry and frame
// procedures are the catalogue's (filters/functions.h); this face reads the
// clip and the arguments, hands each request's planes over, and carries the
// source frame's properties to its output.
//
// An instance is written once, in its create callback, and only read after:
// the filters declare MT_NICE_FILTER, one instance serving any number of
// threads at once, each request's state on its own stack.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "avisynth/avs_face.h"
#include "avisynth/avs_interface.h"
#include "filters/fraction.h"
#include "filters/functions.h"
#include "filters/planar_format.h"

namespace varkel::avs {
namespace {

constexpr char kDescription[] = "`VarkelAvs' Varkel field-aware reduction by 2, AviSynth+ C interface";

// Frame properties are 64-bit ints.
constexpr uint64_t kPropertyLimit = uint64_t(std::numeric_limits<int64_t>::max());

struct Instance {
  const FunctionDescriptor* function;
  AVS_VideoInfo source;
  PlanarFormat format;
  SampleKernels kernels;  // chosen once, from the host's CPU flags
  // A function with a field order argument: the int as given, or, without
  // it, each source frame's _FieldBased and then the clip's parity.
  bool field_order_given;
  int field_order;
};

// The module's parameter string, with the field order int made optional
// under its name: a script written for the module passes it by position.
std::string ParamsOf(const FunctionDescriptor& function) {
  std::string params = "c";
  for (size_t i = 0; i < function.parameters.size(); ++i) {
    const char letter = function.module_parameters[i + 1];
    if (function.parameters[i].field_order) params += std::string("[") + function.parameters[i].name + "]";
    params += letter;
  }
  return params;
}

bool HalvesWidth(const FunctionDescriptor& function) { return function.width_divisor == 2; }

AVS_Value Void() {
  AVS_Value v;
  std::memset(&v, 0, sizeof v);
  v.type = AVS_VALUE_VOID;
  return v;
}

// The message must outlive the callback: a static text, or one the env keeps.
AVS_Value Error(const char* message) {
  AVS_Value v = Void();
  v.type = AVS_VALUE_ERROR;
  v.d.string = message;
  return v;
}

const AVS_Value& Argument(const AVS_Value& args, int i) { return args.d.array[i]; }

bool IsInt(const AVS_Value& v) { return v.type == AVS_VALUE_INT || v.type == AVS_VALUE_LONG; }

// An int argument, saturated into an int.
int IntOf(const AVS_Value& v) {
  if (v.type == AVS_VALUE_INT) return v.d.integer;
#if UINTPTR_MAX > 0xffffffffu
  const int64_t wide = v.d.longlong;
#else
  const int64_t wide = *v.d.longlong_ptr;
#endif
  return wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : int(wide);
}

const char* Saved(AVS_ScriptEnvironment* env, const std::string& text) {
  return avs_save_string(env, text.c_str(), -1);
}

std::string SizeOf(const AVS_VideoInfo& vi) { return std::to_string(vi.width) + "x" + std::to_string(vi.height); }

// The module's checks, in its order and words; a size refusal names the
// clip's size.
const char* ModuleRefusal(AVS_ScriptEnvironment* env, const FunctionDescriptor& function, const AVS_VideoInfo& vi,
                          bool byte_operations) {
  const Refusal refusal = CheckSource(function, SourceFormatOf(vi, byte_operations));
  const char* message = ModuleMessage(function, refusal);
  if (refusal != Refusal::kSize) return message;
  return Saved(env, std::string(message) + "; the clip is " + SizeOf(vi));
}

// A format the module does not take: its size rule is the one that gives
// whole planes in the output, worded as the module's, and the processor
// must have the byte operations as for 8-bit 4:2:0.
const char* OtherFormatRefusal(AVS_ScriptEnvironment* env, const FunctionDescriptor& function,
                               const AVS_VideoInfo& vi, const PlanarFormat& format, bool byte_operations) {
  const SizeMultiple multiple = WholePlaneMultiple(format, HalvesWidth(function));
  if (vi.width % multiple.width != 0 || vi.height % multiple.height != 0)
    return Saved(env, std::string("Sorry, ") + function.name + " needs size multiples of " +
                          std::to_string(multiple.width) + "x" + std::to_string(multiple.height) +
                          " in this format; the clip is " + SizeOf(vi));
  if (!byte_operations) return ModuleMessage(function, Refusal::kProcessor);
  return nullptr;
}

// The output's description by the catalogue's geometry, or a message.
const char* Describe(AVS_ScriptEnvironment* env, const FunctionDescriptor& function, const AVS_VideoInfo& source,
                     AVS_VideoInfo& vi) {
  const ClipShape shape{source.width, source.height, source.num_frames,
                        Fraction{source.fps_numerator, source.fps_denominator}, {}};
  const OutputShape out = ShapeOf(function, shape, std::numeric_limits<unsigned>::max());
  if (out.refusal == Refusal::kTooLong) {
    char message[160];
    std::snprintf(message, sizeof message, ModuleMessage(function, Refusal::kTooLong), source.num_frames);
    return Saved(env, message);
  }
  vi = source;
  vi.width = out.clip.width;
  vi.height = out.clip.height;
  vi.num_frames = out.clip.num_frames;
  vi.fps_numerator = unsigned(out.clip.rate.num);
  vi.fps_denominator = unsigned(out.clip.rate.den);
  vi.image_type = ProgressiveImageType(vi.image_type);
  return nullptr;
}

int SourceFrame(const Instance& d, int n) { return SourceFrameOf(*d.function, n, d.source.num_frames); }

bool TakesFieldOrder(const FunctionDescriptor& function) { return FieldOrderParameter(function) != nullptr; }

// ShowsBottomField's argument for source frame `source_n`.
int FieldOrderOf(const Instance& d, AVS_FilterInfo* fi, const AVS_VideoFrame* src, int source_n) {
  if (d.field_order_given) return d.field_order;
  int error = 0;
  const int64_t field_based =
      avs_prop_get_int(fi->env, avs_get_frame_props_ro(fi->env, src), "_FieldBased", 0, &error);
  if (error == AVS_GETPROPERROR_SUCCESS && field_based == AVS_FIELD_TOP_FIRST) return 1;
  if (error == AVS_GETPROPERROR_SUCCESS && field_based == AVS_FIELD_BOTTOM_FIRST) return 0;
  return avs_get_parity(fi->child, source_n) > 0 ? 1 : 0;
}

bool GetRational(AVS_ScriptEnvironment* env, const AVS_Map* props, const char* num_key, const char* den_key,
                 Fraction& value) {
  int error_num = 0, error_den = 0;
  const int64_t num = avs_prop_get_int(env, props, num_key, 0, &error_num);
  const int64_t den = avs_prop_get_int(env, props, den_key, 0, &error_den);
  if (error_num != AVS_GETPROPERROR_SUCCESS || error_den != AVS_GETPROPERROR_SUCCESS || num <= 0 || den <= 0)
    return false;
  value = Fraction{uint64_t(num), uint64_t(den)};
  return true;
}

void SetRational(AVS_ScriptEnvironment* env, AVS_Map* props, const char* num_key, const char* den_key,
                 Fraction value) {
  avs_prop_set_int(env, props, num_key, int64_t(value.num), AVS_PROPAPPENDMODE_REPLACE);
  avs_prop_set_int(env, props, den_key, int64_t(value.den), AVS_PROPAPPENDMODE_REPLACE);
}

// The sample aspect that keeps the display aspect, by the rules every face
// follows (filters/fraction.h): unchanged for halved width and height,
// halved for halved height alone; an unknown one (absent, or not above
// zero) taken as square where the shape changes and left alone where it
// does not.
void KeepDisplayAspect(AVS_ScriptEnvironment* env, const AVS_FilterInfo& fi, const Instance& d, AVS_Map* props) {
  Fraction sar;
  if (!GetRational(env, props, "_SARNum", "_SARDen", sar)) sar = Fraction{};
  const Fraction kept = DisplayKeepingAspect(sar, uint64_t(d.source.width), uint64_t(d.source.height),
                                             uint64_t(fi.vi.width), uint64_t(fi.vi.height), kPropertyLimit)
                            .value;
  if (kept.known()) SetRational(env, props, "_SARNum", "_SARDen", kept);
}

// A frame's duration over as many frames as its source frame makes: the
// reciprocal of a rate that many times as high.
void DivideDuration(AVS_ScriptEnvironment* env, const FunctionDescriptor& function, AVS_Map* props) {
  Fraction duration;
  if (function.frames_per_source == 1 || !GetRational(env, props, "_DurationNum", "_DurationDen", duration)) return;
  const FittedFraction rate =
      MultipliedRate(Fraction{duration.den, duration.num}, uint64_t(function.frames_per_source), kPropertyLimit);
  SetRational(env, props, "_DurationNum", "_DurationDen", Fraction{rate.value.den, rate.value.num});
}

// Every output is a whole progressive frame. ReduceBy2At60's frames come of
// single fields but already stand at one common height, so they carry no
// _Field either: a resizer would shift a frame marked so by its field's
// parity again and bring back the bob the function takes out. Everything
// else comes over from the source frame.
void SetProperties(AVS_FilterInfo* fi, const Instance& d, AVS_VideoFrame* dst) {
  AVS_ScriptEnvironment* env = fi->env;
  AVS_Map* props = avs_get_frame_props_rw(env, dst);
  avs_prop_set_int(env, props, "_FieldBased", AVS_FIELD_PROGRESSIVE, AVS_PROPAPPENDMODE_REPLACE);
  avs_prop_delete_key(env, props, "_Field");
  DivideDuration(env, *d.function, props);
  KeepDisplayAspect(env, *fi, d, props);
}

AVS_VideoFrame* VARKEL_AVSC_CC GetFrame(AVS_FilterInfo* fi, int n) noexcept {
  const Instance& d = *static_cast<const Instance*>(fi->user_data);
  const int source_n = SourceFrame(d, n);
  // A failed request leaves its message on the child's handle, which the
  // host raises.
  AVS_VideoFrame* src = avs_get_frame(fi->child, source_n);
  if (!src) return nullptr;
  const bool bottom_field = TakesFieldOrder(*d.function) && ShowsBottomField(n, FieldOrderOf(d, fi, src, source_n));
  AVS_VideoFrame* dst = avs_new_video_frame_a(fi->env, &fi->vi, AVS_FRAME_ALIGN);
  if (!dst || !avs_get_write_ptr_p(dst, AVS_PLANAR_Y)) {
    if (dst) avs_release_video_frame(dst);
    avs_release_video_frame(src);
    fi->error = Saved(fi->env, std::string(d.function->name) + ": the host made no output frame");
    return nullptr;
  }
  avs_copy_frame_props(fi->env, src, dst);
  d.function->frame(d.format, d.kernels, bottom_field, PlanesOf(d.format, src, dst));
  SetProperties(fi, d, dst);
  avs_release_video_frame(src);
  return dst;
}

// Output frames 2m and 2m + 1 are fields of source frame m.
int VARKEL_AVSC_CC GetParity(AVS_FilterInfo* fi, int n) noexcept {
  const Instance& d = *static_cast<const Instance*>(fi->user_data);
  return avs_get_parity(fi->child, SourceFrame(d, n));
}

int VARKEL_AVSC_CC SetCacheHints(AVS_FilterInfo*, int cachehints, int) noexcept {
  return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

void VARKEL_AVSC_CC FreeFilter(AVS_FilterInfo* fi) noexcept {
  delete static_cast<Instance*>(fi->user_data);
  fi->user_data = nullptr;
}

// The refusal of the clip, or null with `d` filled in. 8-bit 4:2:0 and
// every format the functions do not take meet the module's checks, in its
// order and words; the other formats the functions take meet the same
// rules on their own planes.
const char* Check(AVS_ScriptEnvironment* env, const FunctionDescriptor& function, const AVS_Value& args,
                  Instance& d) {
  AVS_Clip* clip = avs_take_clip(Argument(args, 0), env);
  d.source = *avs_get_video_info(clip);
  avs_release_clip(clip);
  const IsaSet isas = IsasOfHostFlags(avs_get_cpu_flags(env));
  const bool byte_operations = HasByteOperations(isas);
  d.format = PlanarFormatOf(d.source.pixel_type);
  if (IsYuv420P8(d.source) || !TakesFormat(d.format)) {
    if (const char* refusal = ModuleRefusal(env, function, d.source, byte_operations)) return refusal;
  } else if (const char* refusal = OtherFormatRefusal(env, function, d.source, d.format, byte_operations)) {
    return refusal;
  }
  d.kernels = SelectSampleKernels(d.format, isas);
  if (TakesFieldOrder(function) && args.array_size > 1 && IsInt(Argument(args, 1))) {
    d.field_order_given = true;
    d.field_order = IntOf(Argument(args, 1));
  }
  return nullptr;
}

AVS_Value Create(AVS_ScriptEnvironment* env, const FunctionDescriptor& function, const AVS_Value& args) {
  Instance* d = new Instance{&function, {}, {}, {}, false, 0};
  AVS_VideoInfo vi;
  const char* refusal = Check(env, function, args, *d);
  if (!refusal) refusal = Describe(env, function, d->source, vi);
  if (refusal) {
    delete d;
    return Error(refusal);
  }
  AVS_FilterInfo* fi = nullptr;
  AVS_Clip* clip = avs_new_c_filter(env, &fi, Argument(args, 0), 1);
  fi->vi = vi;
  fi->user_data = d;
  fi->get_frame = GetFrame;
  fi->get_parity = GetParity;
  fi->set_cache_hints = SetCacheHints;
  fi->free_filter = FreeFilter;
  AVS_Value result = Void();
  avs_set_to_clip(&result, clip);
  avs_release_clip(clip);
  return result;
}

AVS_Value VARKEL_AVSC_CC Apply(AVS_ScriptEnvironment* env, AVS_Value args, void* user_data) noexcept {
  const FunctionDescriptor& function = *static_cast<const FunctionDescriptor*>(user_data);
  try {
    return Create(env, function, args);
  } catch (const std::bad_alloc&) {
    return Error("Varkel: out of memory");
  }
}

// A host without the property calls a C plugin can use (before interface
// 8.1) gets the functions all the same, each refusing with this.
AVS_Value VARKEL_AVSC_CC RefuseHost(AVS_ScriptEnvironment*, AVS_Value, void*) noexcept {
  return Error("Varkel: this AviSynth+ is too old for the C plugin's frame properties; it needs interface 8.1 "
               "(AviSynth+ 3.7.1) or later, or load VarkelReduceBy2, the C++ module, instead");
}

// Interface 8.0 has the property calls but answers no interface version;
// every later level does.
bool HostHasProperties(AVS_ScriptEnvironment* env) {
  if (avs_check_version(env, AVS_INTERFACE_PROPERTIES) != 0) return false;
  avs_get_env_property(env, AVS_AEP_INTERFACE_VERSION);
  return avs_get_error(env) == nullptr;
}

const char* Register(AVS_ScriptEnvironment* env) {
  const bool usable = HostHasProperties(env);
  for (const FunctionDescriptor& function : Functions())
    avs_add_function(env, function.name, ParamsOf(function).c_str(), usable ? Apply : RefuseHost,
                     const_cast<FunctionDescriptor*>(&function));
  return kDescription;
}

}  // namespace
}  // namespace varkel::avs

// Both entry points: hosts from interface 11 call the first, older ones the
// second. Neither reads 64-bit values differently here: the one int
// argument is read as either kind.
extern "C" VARKEL_AVSC_EXPORT const char* VARKEL_AVSC_CC avisynth_c_plugin_init2(AVS_ScriptEnvironment* env) {
  return varkel::avs::Register(env);
}

extern "C" VARKEL_AVSC_EXPORT const char* VARKEL_AVSC_CC avisynth_c_plugin_init(AVS_ScriptEnvironment* env) {
  return varkel::avs::Register(env);
}
