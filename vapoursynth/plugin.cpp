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
#include <cstdio>
#include <cstring>
#include <string>

#include "filters/planar_format.h"
#include "filters/planar_frames.h"
#include "filters/functions.h"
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

enum class Kind { kReduceBy2, kSelectTopFields, kReduceBy2At60 };

struct Face {
  Kind kind;
  const char* name;  // as registered
  bool halves_width;
  // Output frame n needs source frame n alone, never one past the end.
  bool strict_spatial;
};

constexpr Face kReduceBy2{Kind::kReduceBy2, "ReduceBy2", true, true};
constexpr Face kSelectTopFields{Kind::kSelectTopFields, "SelectTopFields", false, true};
constexpr Face kReduceBy2At60{Kind::kReduceBy2At60, "ReduceBy2At60", true, false};

struct Instance {
  const Face* face;
  Node* node;
  VideoInfo source;
  VideoInfo vi;
  PlanarFormat format;
  SampleKernels kernels;
  // ReduceBy2At60: whether tff was given, and its value, for the frames
  // whose _FieldBased tells no field order.
  bool has_tff;
  int tff;
};

// The catalogue's description of the face's function.
const FunctionDescriptor& FunctionOf(const Face& face) {
  for (const FunctionDescriptor& function : Functions())
    if (std::strcmp(function.short_name, face.name) == 0) return function;
  return Functions().front();
}

// Output frame n reads this source frame.
int SourceFrame(const Instance& d, int n) { return SourceFrameOf(FunctionOf(*d.face), n, d.source.numFrames); }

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

void SetInt(const Api& api, Map* props, const char* key, int64_t value) { api.mapSetInt(props, key, value, maReplace); }

// A pair of keys as a fraction, when both are there as single ints.
bool GetRational(const Api& api, const Map* props, const char* num_key, const char* den_key, int64_t& num,
                 int64_t& den) {
  int err_num = 0, err_den = 0;
  num = api.mapGetInt(props, num_key, 0, &err_num);
  den = api.mapGetInt(props, den_key, 0, &err_den);
  return err_num == peSuccess && err_den == peSuccess;
}

void SetRational(const Api& api, Map* props, const char* num_key, const char* den_key, int64_t num, int64_t den) {
  SetInt(api, props, num_key, num);
  SetInt(api, props, den_key, den);
}

// The sample aspect that keeps the display aspect, as varkel run writes the
// y4m aspect: unchanged for halved width and height, halved for halved
// height alone. Left alone when unknown or not positive.
void KeepDisplayAspect(const Api& api, const Instance& d, Map* props) {
  int64_t num, den;
  if (!GetRational(api, props, "_SARNum", "_SARDen", num, den) || num <= 0 || den <= 0) return;
  if (!ScaleRational(num, den, int64_t(d.source.width) * d.vi.height, int64_t(d.source.height) * d.vi.width)) return;
  SetRational(api, props, "_SARNum", "_SARDen", num, den);
}

void HalveDuration(const Api& api, Map* props) {
  int64_t num, den;
  if (!GetRational(api, props, "_DurationNum", "_DurationDen", num, den)) return;
  if (ScaleRational(num, den, 1, 2)) SetRational(api, props, "_DurationNum", "_DurationDen", num, den);
}

// Every output is a whole progressive frame. ReduceBy2At60's frames come of
// single fields but already stand at one common height, so they carry no
// _Field either: the core's resizers would shift a frame marked so by its
// field's parity again and bring back the bob the function takes out.
// Everything else (_ChromaLocation, _Matrix, _Range and the rest) comes
// over from the source frame through propSrc.
void SetProperties(const Api& api, const Instance& d, Frame* dst) {
  Map* props = api.getFramePropertiesRW(dst);
  SetInt(api, props, "_FieldBased", kProgressive);
  api.mapDeleteKey(props, "_Field");
  if (d.face->kind == Kind::kReduceBy2At60) HalveDuration(api, props);
  KeepDisplayAspect(api, d, props);
}

void Process(const Instance& d, bool bottom_field, const FramePlanes& planes) {
  switch (d.face->kind) {
    case Kind::kReduceBy2: ReduceBy2Planes(d.format, d.kernels, planes); break;
    case Kind::kSelectTopFields: SelectTopFieldsPlanes(d.format, d.kernels, planes); break;
    case Kind::kReduceBy2At60: ReduceBy2At60Planes(d.format, d.kernels, bottom_field, planes); break;
  }
}

const Frame* MakeFrame(const Instance& d, int n, const Frame* src, FrameContext* frame_ctx, Core* core,
                       const Api& api) {
  bool bottom_field = false;
  if (d.face->kind == Kind::kReduceBy2At60) {
    int field_order;
    if (!FieldOrderOf(d, api, src, field_order)) {
      char message[256];
      std::snprintf(message, sizeof message,
                    "%s: source frame %d has no field order (_FieldBased is neither 1 nor 2); give tff=1 for top "
                    "field first or tff=0 for bottom field first",
                    d.face->name, SourceFrame(d, n));
      api.setFilterError(message, frame_ctx);
      return nullptr;
    }
    bottom_field = ShowsBottomField(n, field_order);
  }
  Frame* dst = api.newVideoFrame(&d.vi.format, d.vi.width, d.vi.height, src, core);
  Process(d, bottom_field, PlanesOf(api, d.format.planes, src, dst));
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

// The output's description, or a message.
std::string Describe(const Face& face, const VideoInfo& source, VideoInfo& vi) {
  vi = source;
  vi.height /= 2;
  if (face.halves_width) vi.width /= 2;
  if (face.kind != Kind::kReduceBy2At60) return {};
  const OutputShape shape = ShapeOf(FunctionOf(face), ClipShape{source.width, source.height, source.numFrames, {}, {}},
                                   INT64_MAX);
  vi.numFrames = shape.clip.num_frames;
  if (shape.refusal == Refusal::kTooLong)
    return face.name + std::string(": a clip of ") + std::to_string(source.numFrames) + " frames is too long to double";
  if (!ScaleRational(vi.fpsNum, vi.fpsDen, 2, 1))
    return face.name + std::string(": the frame rate ") + std::to_string(source.fpsNum) + "/" +
           std::to_string(source.fpsDen) + " is too high to double";
  return {};
}

// Why the clip's format or size is refused, or "".
std::string ClipRefusal(const Face& face, const Api& api, const VideoInfo& source) {
  if (!IsConstantFormatAndSize(source)) return Refusal(face.name, "clip must have constant format and dimensions");
  const PlanarFormat format = PlanarFormatOf(source.format);
  const std::string name = FormatName(api, source.format);
  if (!TakesFormat(format))
    return Refusal(face.name, name + " is not supported; the functions take YUV 4:2:0, 4:2:2, 4:4:0, 4:4:4 and "
                                     "4:1:1 and Gray, of 8 to 16-bit integer or 32-bit float samples") +
           FormatAdvice(api, source.format);
  const SizeMultiple multiple = WholePlaneMultiple(format, face.halves_width);
  if (source.width % multiple.width != 0 || source.height % multiple.height != 0)
    return Refusal(face.name, name + " needs a width and height that are multiples of " +
                                  std::to_string(multiple.width) + "x" + std::to_string(multiple.height) +
                                  ", passed " + std::to_string(source.width) + "x" + std::to_string(source.height));
  return {};
}

// The message refusing the clip or the arguments, or "" with `d` filled in.
std::string Build(const Face& face, const Map* in, const Api& api, Instance& d) {
  IsaSet isas;
  if (!CpuIsas(api, in, isas)) return Refusal(face.name, "cpu must be one of auto, none, isse, sse2, avx2, neon");
  int err = 0;
  const int64_t tff = api.mapGetInt(in, "tff", 0, &err);
  d.has_tff = err == peSuccess;
  if (d.has_tff && tff != 0 && tff != 1)
    return Refusal(face.name, "tff must be 0 (bottom field first) or 1 (top field first), passed " + std::to_string(tff));
  d.tff = int(tff);
  if (std::string message = ClipRefusal(face, api, d.source); !message.empty()) return message;
  if (!HasByteOperations(isas))
    return Refusal(face.name, "cpu=none leaves no kernels to run; give cpu=auto (the default) or a level this "
                              "processor has");
  if (std::string message = Describe(face, d.source, d.vi); !message.empty()) return message;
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

void Create(const Face& face, const Map* in, Map* out, Core* core, const Api& api) {
  InstanceOwner owner{api, new Instance{&face, api.mapGetNode(in, "clip", 0, nullptr), {}, {}, {}, {}, false, 0}};
  Instance* d = owner.d;
  d->source = *api.getVideoInfo(d->node);
  if (std::string message = Build(face, in, api, *d); !message.empty()) {
    api.mapSetError(out, message.c_str());
    return;
  }
  const FilterDependency dependency{d->node, face.strict_spatial ? rpStrictSpatial : rpGeneral};
  api.createVideoFilter(out, face.name, &d->vi, GetFrame, FreeInstance, fmParallel, &dependency, 1, d, core);
  // A refused description leaves the instance ours.
  if (!api.mapGetError(out)) owner.d = nullptr;
}

void VARKEL_VS_CC CreateFilter(const Map* in, Map* out, void* user_data, Core* core, const Api* api) noexcept {
  const Face& face = *static_cast<const Face*>(user_data);
  try {
    Create(face, in, out, core, *api);
  } catch (...) {
    api->mapSetError(out, (std::string(face.name) + ": out of memory").c_str());
  }
}

}  // namespace

}  // namespace varkel::vs

VARKEL_VS_EXPORT void VARKEL_VS_CC VapourSynthPluginInit2(varkel::vs::Plugin* plugin,
                                                          const varkel::vs::PluginApi* vspapi) {
  using namespace varkel::vs;
  vspapi->configPlugin(VARKEL_VS_IDENTIFIER, "varkel", "Varkel field-aware reduction", VARKEL_VS_PLUGIN_VERSION,
                       kApi40, 0, plugin);
  vspapi->registerFunction(kReduceBy2.name, "clip:vnode;cpu:data:opt;", "clip:vnode;", CreateFilter,
                           const_cast<Face*>(&kReduceBy2), plugin);
  vspapi->registerFunction(kSelectTopFields.name, "clip:vnode;cpu:data:opt;", "clip:vnode;", CreateFilter,
                           const_cast<Face*>(&kSelectTopFields), plugin);
  vspapi->registerFunction(kReduceBy2At60.name, "clip:vnode;tff:int:opt;cpu:data:opt;", "clip:vnode;", CreateFilter,
                           const_cast<Face*>(&kReduceBy2At60), plugin);
}
