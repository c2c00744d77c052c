// varkel.ReduceBy2, varkel.SelectTopFields and varkel.ReduceBy2At60 as a
// native VapourSynth plugin. The checks, messages and frame procedures are
// the ones in filters/; this face reads the clip's description and the
// arguments, and hands each request's planes over.
//
// The instance data is written once, at creation, and only read after, so
// the filters run fmParallel: any number of frames of one instance at once,
// with each frame's state on its own stack.
#include <cstdio>
#include <cstring>
#include <string>

#include "filters/reduce_by2.h"
#include "filters/reduce_by2_at60.h"
#include "filters/select_top_fields.h"
#include "kernels/isa.h"
#include "kernels/row_kernels.h"
#include "platform/processor.h"
#include "vapoursynth/vs_face.h"
#include "vapoursynth/vs_interface.h"

namespace varkel::vs {
namespace {

constexpr const char* kFormatAdvice =
    "\nTo convert an interlaced clip field by field: clip = core.std.SetFieldBased(clip, 2)"
    ".resize.Bicubic(format=vs.YUV420P8) (2: top field first, 1: bottom field first; the resizer keeps the fields "
    "apart on frames that carry _FieldBased, which then need the resize alone)";

enum class Kind { kReduceBy2, kSelectTopFields, kReduceBy2At60 };

struct Face {
  Kind kind;
  const char* name;  // as registered
  const char* (*refusal)(const SourceFormat&);
  bool halves_width;
};

constexpr Face kReduceBy2{Kind::kReduceBy2, "ReduceBy2", ReduceBy2Refusal, true};
constexpr Face kSelectTopFields{Kind::kSelectTopFields, "SelectTopFields", SelectTopFieldsRefusal, false};
constexpr Face kReduceBy2At60{Kind::kReduceBy2At60, "ReduceBy2At60", ReduceBy2At60Refusal, true};

struct Instance {
  const Face* face;
  Node* node;
  VideoInfo source;
  VideoInfo vi;
  const RowKernels* kernels;
  // ReduceBy2At60: tff as given, or, without it, each source frame's
  // _FieldBased, as std.SeparateFields does.
  bool field_order_of_frames;
  int field_order;
};

// Whether the refusal is the format's: the same source in 8-bit 4:2:0 would
// not be refused so.
bool RefusesFormat(const Face& face, SourceFormat source, const char* refusal) {
  source.yuv420_8bit = true;
  const char* other = face.refusal(source);
  return other == nullptr || std::strcmp(other, refusal) != 0;
}

// Output frame n reads this source frame.
int SourceFrame(const Instance& d, int n) { return d.face->kind == Kind::kReduceBy2At60 ? SourceFrameOf(n) : n; }

// The field order (ShowsBottomField's argument) of output frame n, or false
// when the source frame tells none and no tff was given.
bool FieldOrderOf(const Instance& d, const Api& api, const Frame* src, int& field_order) {
  if (!d.field_order_of_frames) {
    field_order = d.field_order;
    return true;
  }
  int err = 0;
  const int64_t field_based = api.mapGetInt(api.getFramePropertiesRO(src), "_FieldBased", 0, &err);
  if (err != peSuccess || (field_based != kBottomFieldFirst && field_based != kTopFieldFirst)) return false;
  field_order = field_based == kTopFieldFirst ? 1 : 0;
  return true;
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
// Everything else comes over from the source frame through propSrc.
void SetProperties(const Api& api, const Instance& d, Frame* dst) {
  Map* props = api.getFramePropertiesRW(dst);
  SetInt(api, props, "_FieldBased", kProgressive);
  api.mapDeleteKey(props, "_Field");
  if (d.face->kind == Kind::kReduceBy2At60) HalveDuration(api, props);
  KeepDisplayAspect(api, d, props);
}

void Process(const Instance& d, bool bottom_field, const FramePlanes& planes) {
  switch (d.face->kind) {
    case Kind::kReduceBy2: ReduceBy2Frame(*d.kernels, planes); break;
    case Kind::kSelectTopFields: SelectTopFieldsFrame(*d.kernels, planes); break;
    case Kind::kReduceBy2At60: ReduceBy2At60Frame(*d.kernels, bottom_field, planes); break;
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
  Process(d, bottom_field, PlanesOf(api, src, dst));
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
  if (!DoubleFrameCount(source.numFrames, vi.numFrames))
    return face.name + std::string(": a clip of ") + std::to_string(source.numFrames) + " frames is too long to double";
  if (!ScaleRational(vi.fpsNum, vi.fpsDen, 2, 1))
    return face.name + std::string(": the frame rate ") + std::to_string(source.fpsNum) + "/" +
           std::to_string(source.fpsDen) + " is too high to double";
  return {};
}

// The message refusing the clip or the arguments, or "" with `d` filled in.
std::string Build(const Face& face, const Map* in, const Api& api, Instance& d) {
  IsaSet isas;
  if (!CpuIsas(api, in, isas))
    return face.name + std::string(": cpu must be one of auto, none, isse, sse2, avx2, neon");
  const SourceFormat source = SourceFormatOf(d.source, HasByteOperations(isas));
  if (const char* refusal = face.refusal(source))
    return RefusesFormat(face, source, refusal) ? refusal + std::string(kFormatAdvice) : std::string(refusal);
  if (std::string message = Describe(face, d.source, d.vi); !message.empty()) return message;
  d.kernels = &SelectRowKernels(isas);
  int err = 0;
  d.field_order = api.mapGetIntSaturated(in, "tff", 0, &err);
  d.field_order_of_frames = err != peSuccess;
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
  InstanceOwner owner{api, new Instance{&face, api.mapGetNode(in, "clip", 0, nullptr), {}, {}, nullptr, true, 0}};
  Instance* d = owner.d;
  d->source = *api.getVideoInfo(d->node);
  if (std::string message = Build(face, in, api, *d); !message.empty()) {
    api.mapSetError(out, message.c_str());
    return;
  }
  const FilterDependency dependency{d->node, rpGeneral};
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
