// varkel.ReduceBy2, varkel.SelectTopFields and varkel.ReduceBy2At60 as a
// native VapourSynth plugin, on every planar YUV and gray format the
// functions take. The frame procedures, format rules and kernels are the
// ones in filters/; this face reads the clip's description and the
// arguments, words the refusals as the core's own filters do, and hands
// each request's planes over.
//
// The instance data is written once, at creation, and only read after, so
// the filters run fmParallel: any number of frames of one instance at once,
// with each frame's state on its own stack.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "filters/fraction.h"
#include "filters/functions.h"
#include "filters/planar_format.h"
#include "kernels/isa.h"
#include "platform/processor.h"
#include "vapoursynth/vs_face.h"
#include "vapoursynth/vs_interface.h"

namespace varkel::vs {
namespace {

// Refusals in the core's words: "Function: what is wrong", with what was
// passed.
std::string Refusal(const char* function, const std::string& what) { return function + std::string(": ") + what; }

// The line that converts a refused format into the nearest one taken, each
// field on its own: the resizers keep the fields apart on frames marked
// interlaced, and RGB needs the matrix to convert with.
std::string FormatAdvice(const Api& api, const VideoFormat& format) {
  const bool rgb = format.colorFamily == cfRGB;
  return "\nTo convert an interlaced clip field by field: clip = core.std.SetFieldBased(clip, 2).resize.Bicubic(format=vs." +
         FormatName(api, NearestTakenFormat(format)) + (rgb ? ", matrix_s=\"709\"" : "") +
         ") (2: top field first, 1: bottom field first; the resizer keeps the fields apart on frames that carry "
         "_FieldBased, which then need the resize alone" +
         (rgb ? std::string("; matrix_s is the clip's own matrix: \"709\" for HD, \"170m\" for NTSC, \"470bg\" "
                            "for PAL")
              : std::string()) +
         ")";
}

// Fractions in the core's int64 terms.
constexpr uint64_t kInt64Limit = uint64_t(INT64_MAX);

struct Instance {
  const FunctionDescriptor* function;
  Node* node;
  VideoInfo source;
  VideoInfo vi;
  PlanarFormat format;
  SampleKernels kernels;
  // A function with a field order argument: whether tff was given, and its
  // value, for the frames whose _FieldBased tells no field order.
  bool has_tff;
  int tff;
};

const char* NameOf(const FunctionDescriptor& function) { return function.short_name; }

// Output frame n reads this source frame.
int SourceFrame(const Instance& d, int n) { return SourceFrameOf(*d.function, n, d.source.numFrames); }

// The field order (ShowsBottomField's argument) of output frame n: the
// source frame's _FieldBased where it says 1 or 2, as the core's
// SeparateFields has it, otherwise tff; false when there is neither.
bool FieldOrderOf(const Instance& d, const Api& api, const Frame* src, int& field_order) {
  int err = 0;
  const int64_t field_based = api.mapGetInt(api.getFramePropertiesRO(src), "_FieldBased", 0, &err);
  if (err == peSuccess && (field_based == kBottomFieldFirst || field_based == kTopFieldFirst)) {
    field_order = field_based == kTopFieldFirst ? 1 : 0;
    return true;
  }
  field_order = d.tff;
  return d.has_tff;
}

// A pair of int keys as a fraction, when both are there and positive.
std::optional<Fraction> GetFraction(const Api& api, const Map* props, const char* num_key, const char* den_key) {
  int err_num = 0, err_den = 0;
  const int64_t num = api.mapGetInt(props, num_key, 0, &err_num);
  const int64_t den = api.mapGetInt(props, den_key, 0, &err_den);
  if (err_num != peSuccess || err_den != peSuccess || num <= 0 || den <= 0) return std::nullopt;
  return Fraction{uint64_t(num), uint64_t(den)};
}

void SetFraction(const Api& api, Map* props, const char* num_key, const char* den_key, Fraction value) {
  api.mapSetInt(props, num_key, int64_t(value.num), maReplace);
  api.mapSetInt(props, den_key, int64_t(value.den), maReplace);
}

// The sample aspect that keeps the display aspect, by the rules every face
// follows (filters/fraction.h), as varkel run writes the y4m aspect:
// unchanged for halved width and height, halved for halved height alone;
// an unknown one (absent, or not positive) taken as square where the
// shape changes and left alone where it does not.
void KeepDisplayAspect(const Api& api, const Instance& d, Map* props) {
  const Fraction sar = GetFraction(api, props, "_SARNum", "_SARDen").value_or(Fraction{});
  const Fraction kept = DisplayKeepingAspect(sar, uint64_t(d.source.width), uint64_t(d.source.height),
                                             uint64_t(d.vi.width), uint64_t(d.vi.height), kInt64Limit)
                            .value;
  if (kept.known()) SetFraction(api, props, "_SARNum", "_SARDen", kept);
}

// A source frame that makes several output frames lasts as long as all of
// them: each carries its share of the duration.
void ShareDuration(const Api& api, const Instance& d, Map* props) {
  if (d.function->frames_per_source == 1) return;
  const auto duration = GetFraction(api, props, "_DurationNum", "_DurationDen");
  if (!duration) return;
  if (const auto share = ScaledFraction(*duration, 1, uint64_t(d.function->frames_per_source), kInt64Limit))
    SetFraction(api, props, "_DurationNum", "_DurationDen", *share);
}

// Every output is a whole progressive frame. ReduceBy2At60's frames come of
// single fields but already stand at one common height, so they carry no
// _Field either: the core's resizers would shift a frame marked so by its
// field's parity again and bring back the bob the function takes out.
// Everything else (_ChromaLocation, _Matrix, _Range and the rest) comes
// over from the source frame through propSrc.
void SetProperties(const Api& api, const Instance& d, Frame* dst) {
  Map* props = api.getFramePropertiesRW(dst);
  api.mapSetInt(props, "_FieldBased", kProgressive, maReplace);
  api.mapDeleteKey(props, "_Field");
  ShareDuration(api, d, props);
  KeepDisplayAspect(api, d, props);
}

const Frame* MakeFrame(const Instance& d, int n, const Frame* src, FrameContext* frame_ctx, Core* core,
                       const Api& api) {
  bool bottom_field = false;
  if (FieldOrderParameter(*d.function)) {
    int field_order;
    if (!FieldOrderOf(d, api, src, field_order)) {
      char message[256];
      std::snprintf(message, sizeof message,
                    "%s: source frame %d has no field order (_FieldBased is neither 1 nor 2); give tff=1 for top "
                    "field first or tff=0 for bottom field first",
                    NameOf(*d.function), SourceFrame(d, n));
      api.setFilterError(message, frame_ctx);
      return nullptr;
    }
    bottom_field = ShowsBottomField(n, field_order);
  }
  Frame* dst = api.newVideoFrame(&d.vi.format, d.vi.width, d.vi.height, src, core);
  d.function->frame(d.format, d.kernels, bottom_field, PlanesOf(api, d.format.planes, src, dst));
  SetProperties(api, d, dst);
  return dst;
}

const Frame* VARKEL_VS_CC GetFrame(int n, int activation_reason, void* instance_data, void**,
                                   FrameContext* frame_ctx, Core* core, const Api* api) noexcept {
  const Instance& d = *static_cast<const Instance*>(instance_data);
  if (activation_reason == arInitial) {
    api->requestFrameFilter(SourceFrame(d, n), d.node, frame_ctx);
  } else if (activation_reason == arAllFramesReady) {
    const Frame* src = api->getFrameFilter(SourceFrame(d, n), d.node, frame_ctx);
    const Frame* dst = MakeFrame(d, n, src, frame_ctx, core, *api);
    api->freeFrame(src);
    return dst;
  }
  return nullptr;
}

void VARKEL_VS_CC FreeInstance(void* instance_data, Core*, const Api* api) noexcept {
  Instance* d = static_cast<Instance*>(instance_data);
  api->freeNode(d->node);
  delete d;
}

// The processor's instruction sets under the cap `cpu` names, or false for
// a name --max-cpu does not know.
bool CpuIsas(const Api& api, const Map* in, IsaSet& isas) {
  int err = 0;
  const char* name = api.mapGetData(in, "cpu", 0, &err);
  IsaSet cap = kEveryIsa;
  if (err == peSuccess) {
    const auto known = CpuCap(name);
    if (!known) return false;
    cap = *known;
  }
  isas = platform::DetectIsas() & cap;
  return true;
}

// The output's description from the catalogue's geometry, or a message.
std::string Describe(const FunctionDescriptor& function, const VideoInfo& source, VideoInfo& vi) {
  const ClipShape shape{source.width, source.height, source.numFrames,
                        Fraction{uint64_t(source.fpsNum), uint64_t(source.fpsDen)}, Fraction{}};
  const OutputShape out = ShapeOf(function, shape, kInt64Limit);
  if (out.refusal == Refusal::kTooLong)
    return Refusal(NameOf(function), "a clip of " + std::to_string(source.numFrames) + " frames is too long to double");
  // A rate past 64-bit terms is the nearest that fits, as on every face.
  vi = source;
  vi.width = out.clip.width;
  vi.height = out.clip.height;
  vi.numFrames = out.clip.num_frames;
  vi.fpsNum = int64_t(out.clip.rate.num);
  vi.fpsDen = int64_t(out.clip.rate.den);
  return {};
}

// Why the clip or the processor is refused, or "".
std::string SourceRefusal(const FunctionDescriptor& function, const Api& api, const VideoInfo& source, IsaSet isas) {
  const char* name = NameOf(function);
  if (!IsConstantFormatAndSize(source)) return Refusal(name, "clip must have constant format and dimensions");
  const PlanarFormat format = PlanarFormatOf(source.format);
  const std::string format_name = FormatName(api, source.format);
  switch (CheckPlanarSource(function, format, source.width, source.height, HasByteOperations(isas))) {
    case Refusal::kNone:
    case Refusal::kTooLong: return {};
    case Refusal::kFormat:
      return Refusal(name, format_name + " is not supported; the functions take YUV 4:2:0, 4:2:2, 4:4:0, 4:4:4 and "
                                         "4:1:1 and Gray, of 8 to 16-bit integer or 32-bit float samples") +
             FormatAdvice(api, source.format);
    case Refusal::kSize: {
      const SizeMultiple multiple = WholePlaneMultiple(function, format);
      return Refusal(name, format_name + " needs a width and height that are multiples of " +
                               std::to_string(multiple.width) + "x" + std::to_string(multiple.height) + ", passed " +
                               std::to_string(source.width) + "x" + std::to_string(source.height));
    }
    case Refusal::kProcessor:
      return Refusal(name, "cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this "
                           "processor has");
  }
  return {};
}

// The message refusing the clip or the arguments, or "" with `d` filled in.
std::string Build(const FunctionDescriptor& function, const Map* in, const Api& api, Instance& d) {
  IsaSet isas;
  if (!CpuIsas(api, in, isas)) return Refusal(NameOf(function), "cpu must be one of auto, none, isse, sse2, avx2, neon");
  if (const FunctionParameter* field_order = FieldOrderParameter(function)) {
    int err = 0;
    const int64_t tff = api.mapGetInt(in, field_order->keyword, 0, &err);
    d.has_tff = err == peSuccess;
    if (d.has_tff && tff != 0 && tff != 1)
      return Refusal(NameOf(function), std::string(field_order->keyword) +
                                           " must be 0 (bottom field first) or 1 (top field first), passed " +
                                           std::to_string(tff));
    d.tff = int(tff);
  }
  if (std::string message = SourceRefusal(function, api, d.source, isas); !message.empty()) return message;
  if (std::string message = Describe(function, d.source, d.vi); !message.empty()) return message;
  d.format = PlanarFormatOf(d.source.format);
  d.kernels = SelectSampleKernels(d.format, isas);
  return {};
}

// The instance and its node reference until the core takes them over.
struct InstanceOwner {
  const Api& api;
  Instance* d;
  ~InstanceOwner() {
    if (d) FreeInstance(d, nullptr, &api);
  }
};

void Create(const FunctionDescriptor& function, const Map* in, Map* out, Core* core, const Api& api) {
  InstanceOwner owner{api,
                      new Instance{&function, api.mapGetNode(in, "clip", 0, nullptr), {}, {}, {}, {}, false, 0}};
  Instance* d = owner.d;
  d->source = *api.getVideoInfo(d->node);
  if (std::string message = Build(function, in, api, *d); !message.empty()) {
    api.mapSetError(out, message.c_str());
    return;
  }
  // Output frame n needs source frame n alone where a source frame makes
  // one output frame.
  const FilterDependency dependency{d->node, function.frames_per_source == 1 ? rpStrictSpatial : rpGeneral};
  api.createVideoFilter(out, NameOf(function), &d->vi, GetFrame, FreeInstance, fmParallel, &dependency, 1, d, core);
  // A refused description leaves the instance ours.
  if (!api.mapGetError(out)) owner.d = nullptr;
}

void VARKEL_VS_CC CreateFilter(const Map* in, Map* out, void* user_data, Core* core, const Api* api) noexcept {
  const FunctionDescriptor& function = *static_cast<const FunctionDescriptor*>(user_data);
  try {
    Create(function, in, out, core, *api);
  } catch (...) {
    api->mapSetError(out, (std::string(NameOf(function)) + ": out of memory").c_str());
  }
}

// The function's arguments as the core declares them: the clip, an int for
// each parameter of the catalogue by its keyword, and the kernel cap.
std::string ArgumentsOf(const FunctionDescriptor& function) {
  std::string args = "clip:vnode;";
  for (const FunctionParameter& parameter : function.parameters) args += std::string(parameter.keyword) + ":int:opt;";
  return args + "cpu:data:opt;";
}

}  // namespace

}  // namespace varkel::vs

VARKEL_VS_EXPORT void VARKEL_VS_CC VapourSynthPluginInit2(varkel::vs::Plugin* plugin,
                                                          const varkel::vs::PluginApi* vspapi) {
  using namespace varkel::vs;
  vspapi->configPlugin(VARKEL_VS_IDENTIFIER, "varkel", "Varkel field-aware reduction", VARKEL_VS_PLUGIN_VERSION,
                       kApi40, 0, plugin);
  for (const varkel::FunctionDescriptor& function : varkel::Functions())
    vspapi->registerFunction(function.short_name, ArgumentsOf(function).c_str(), "clip:vnode;", CreateFilter,
                             const_cast<varkel::FunctionDescriptor*>(&function), plugin);
}
