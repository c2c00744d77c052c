// VarkelReduceBy2, VarkelSelectTopFields and VarkelReduceBy2At60 through
// AviSynth+'s C plugin interface, under the module's names and positional
// forms, so that a script written for the module runs unchanged and gets
// the same bytes, and on every planar YUV and gray format the functions
// take. The checks, messages and frame procedures are the ones in filters/;
// this face reads the clip and the arguments, hands each request's planes
// over, and carries the source frame's properties to its output.
//
// An instance is written once, in its create callback, and only read after:
// the filters declare MT_NICE_FILTER, one instance serving any number of
// threads at once, each request's state on its own stack.
#include <cstdio>
#include <cstring>
#include <new>

#include "avisynth/avs_face.h"
#include "avisynth/avs_interface.h"
#include "filters/fraction.h"
#include "filters/functions.h"
#include "filters/planar_format.h"

namespace varkel::avs {
namespace {

enum class Kind { kReduceBy2, kSelectTopFields, kReduceBy2At60 };

struct Function {
  Kind kind;
  const char* name;
  const char* params;
  bool halves_width;
  const char* no_frame;  // get_frame's message when the host has no frame to give
};

// The module's forms: a clip, and for At60 its int, which a script may leave
// out here.
constexpr Function kFunctions[] = {
    {Kind::kReduceBy2, "VarkelReduceBy2", "c", true, "VarkelReduceBy2: the host made no output frame"},
    {Kind::kSelectTopFields, "VarkelSelectTopFields", "c", false,
     "VarkelSelectTopFields: the host made no output frame"},
    {Kind::kReduceBy2At60, "VarkelReduceBy2At60", "c[top_field_first]i", true,
     "VarkelReduceBy2At60: the host made no output frame"},
};

// The catalogue's description of the function.
const FunctionDescriptor& DescriptorOf(const Function& function) { return *FindFunction(function.name); }

// The module's words for the first check the source fails, or null.
const char* ModuleRefusal(const Function& function, const SourceFormat& source) {
  return ModuleMessage(DescriptorOf(function), CheckSource(DescriptorOf(function), source));
}

constexpr char kDescription[] = "`VarkelAvs' Varkel field-aware reduction by 2, AviSynth+ C interface";

struct Instance {
  const Function* function;
  AVS_VideoInfo source;
  PlanarFormat format;
  SampleKernels kernels;  // chosen once, from the host's CPU flags
  // ReduceBy2At60: the int as given, or, without it, each source frame's
  // _FieldBased and then the clip's parity.
  bool field_order_given;
  int field_order;
};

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

const char* RefusalMessage(AVS_ScriptEnvironment* env, const Function& function, const SourceFormat& source,
                           const char* refusal) {
  if (CheckSource(DescriptorOf(function), source) != Refusal::kSize) return refusal;
  char message[256];
  std::snprintf(message, sizeof message, "%s; the clip is %dx%d", refusal, source.width, source.height);
  return avs_save_string(env, message, -1);
}

// The output's description, or a message.
const char* Describe(AVS_ScriptEnvironment* env, const Function& function, const AVS_VideoInfo& source,
                     AVS_VideoInfo& vi) {
  vi = source;
  vi.height /= 2;
  if (function.halves_width) vi.width /= 2;
  vi.image_type = ProgressiveImageType(vi.image_type);
  if (function.kind != Kind::kReduceBy2At60) return nullptr;
  const OutputShape shape = ShapeOf(DescriptorOf(function), ClipShape{source.width, source.height, source.num_frames, {}, {}},
                                    UINT32_MAX);
  vi.num_frames = shape.clip.num_frames;
  if (shape.refusal == Refusal::kTooLong) {
    char message[128];
    std::snprintf(message, sizeof message, "%s: a clip of %d frames is too long to double", function.name,
                  source.num_frames);
    return avs_save_string(env, message, -1);
  }
  DoubleFrameRate(vi.fps_numerator, vi.fps_denominator);
  return nullptr;
}

int SourceFrame(const Instance& d, int n) { return SourceFrameOf(DescriptorOf(*d.function), n, d.source.num_frames); }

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
                 int64_t& num, int64_t& den) {
  int error_num = 0, error_den = 0;
  num = avs_prop_get_int(env, props, num_key, 0, &error_num);
  den = avs_prop_get_int(env, props, den_key, 0, &error_den);
  return error_num == AVS_GETPROPERROR_SUCCESS && error_den == AVS_GETPROPERROR_SUCCESS;
}

void SetRational(AVS_ScriptEnvironment* env, AVS_Map* props, const char* num_key, const char* den_key, int64_t num,
                 int64_t den) {
  avs_prop_set_int(env, props, num_key, num, AVS_PROPAPPENDMODE_REPLACE);
  avs_prop_set_int(env, props, den_key, den, AVS_PROPAPPENDMODE_REPLACE);
}

// The sample aspect that keeps the display aspect: unchanged for halved
// width and height, halved for halved height alone. Left alone when
// unknown or not positive.
void KeepDisplayAspect(AVS_ScriptEnvironment* env, const AVS_FilterInfo& fi, const Instance& d, AVS_Map* props) {
  int64_t num, den;
  if (!GetRational(env, props, "_SARNum", "_SARDen", num, den) || num <= 0 || den <= 0) return;
  if (!ScaleRational(num, den, int64_t(d.source.width) * fi.vi.height, int64_t(d.source.height) * fi.vi.width))
    return;
  SetRational(env, props, "_SARNum", "_SARDen", num, den);
}

void HalveDuration(AVS_ScriptEnvironment* env, AVS_Map* props) {
  int64_t num, den;
  if (!GetRational(env, props, "_DurationNum", "_DurationDen", num, den)) return;
  if (ScaleRational(num, den, 1, 2)) SetRational(env, props, "_DurationNum", "_DurationDen", num, den);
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
  if (d.function->kind == Kind::kReduceBy2At60) HalveDuration(env, props);
  KeepDisplayAspect(env, *fi, d, props);
}

void Process(const Instance& d, bool bottom_field, const FramePlanes& planes) {
  DescriptorOf(*d.function).frame(d.format, d.kernels, bottom_field, planes);
}

AVS_VideoFrame* VARKEL_AVSC_CC GetFrame(AVS_FilterInfo* fi, int n) noexcept {
  const Instance& d = *static_cast<const Instance*>(fi->user_data);
  const int source_n = SourceFrame(d, n);
  // A failed request leaves its message on the child's handle, which the
  // host raises.
  AVS_VideoFrame* src = avs_get_frame(fi->child, source_n);
  if (!src) return nullptr;
  const bool bottom_field =
      d.function->kind == Kind::kReduceBy2At60 && ShowsBottomField(n, FieldOrderOf(d, fi, src, source_n));
  AVS_VideoFrame* dst = avs_new_video_frame_a(fi->env, &fi->vi, AVS_FRAME_ALIGN);
  if (!dst || !avs_get_write_ptr_p(dst, AVS_PLANAR_Y)) {
    if (dst) avs_release_video_frame(dst);
    avs_release_video_frame(src);
    fi->error = d.function->no_frame;
    return nullptr;
  }
  avs_copy_frame_props(fi->env, src, dst);
  Process(d, bottom_field, PlanesOf(d.format, src, dst));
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

// A format the module takes not: its size rule is the one that gives whole
// planes in the output, and the processor must have the byte operations
// as for 8-bit 4:2:0.
const char* OtherFormatRefusal(AVS_ScriptEnvironment* env, const Function& function, const AVS_VideoInfo& vi,
                               const PlanarFormat& format, bool byte_operations) {
  const SizeMultiple multiple = WholePlaneMultiple(format, function.halves_width);
  if (vi.width % multiple.width != 0 || vi.height % multiple.height != 0) {
    char message[256];
    std::snprintf(message, sizeof message, "Sorry, %s needs size multiples of %dx%d in this format; the clip is %dx%d",
                  function.name, multiple.width, multiple.height, vi.width, vi.height);
    return avs_save_string(env, message, -1);
  }
  if (!byte_operations) return ModuleMessage(DescriptorOf(function), Refusal::kProcessor);
  return nullptr;
}

// The refusal of the clip, or null with `instance` filled in. 8-bit 4:2:0
// and every format the functions do not take meet the module's checks, in
// its order and words; the other formats the functions take meet the same
// rules on their own planes.
const char* Check(AVS_ScriptEnvironment* env, const Function& function, const AVS_Value& args, Instance& d) {
  AVS_Clip* clip = avs_take_clip(Argument(args, 0), env);
  d.source = *avs_get_video_info(clip);
  avs_release_clip(clip);
  const IsaSet isas = IsasOfHostFlags(avs_get_cpu_flags(env));
  const SourceFormat source = SourceFormatOf(d.source, HasByteOperations(isas));
  d.format = PlanarFormatOf(d.source.pixel_type);
  if (IsYuv420P8(d.source) || !TakesFormat(d.format)) {
    if (const char* refusal = ModuleRefusal(function, source)) return RefusalMessage(env, function, source, refusal);
  } else if (const char* refusal = OtherFormatRefusal(env, function, d.source, d.format, source.byte_operations)) {
    return refusal;
  }
  d.kernels = SelectSampleKernels(d.format, isas);
  if (function.kind == Kind::kReduceBy2At60 && args.array_size > 1 && IsInt(Argument(args, 1))) {
    d.field_order_given = true;
    d.field_order = IntOf(Argument(args, 1));
  }
  return nullptr;
}

AVS_Value Create(AVS_ScriptEnvironment* env, const Function& function, const AVS_Value& args) {
  Instance* d = new Instance{&function, {}, {}, {}, false, 0};
  if (const char* refusal = Check(env, function, args, *d)) {
    delete d;
    return Error(refusal);
  }
  AVS_VideoInfo vi;
  if (const char* message = Describe(env, function, d->source, vi)) {
    delete d;
    return Error(message);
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
  const Function& function = *static_cast<const Function*>(user_data);
  try {
    return Create(env, function, args);
  } catch (const std::bad_alloc&) {
    return Error("Varkel: out of memory");
  }
}

// A host without the property calls a C plugin can use (before interface
// 8.1) gets the functions all the same, each refusing with this.
AVS_Value VARKEL_AVSC_CC RefuseHost(AVS_ScriptEnvironment*, AVS_Value, void* user_data) noexcept {
  (void)user_data;
  return Error("Varkel: this AviSynth+ is too old for the C face's frame properties; it needs interface 8.1 "
               "(AviSynth+ 3.7.1) or later, or load VarkelReduceBy2.dll, the C++ module, instead");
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
  for (const Function& function : kFunctions)
    avs_add_function(env, function.name, function.params, usable ? Apply : RefuseHost,
                     const_cast<Function*>(&function));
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
