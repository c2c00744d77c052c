/*
 * Builds one filter class from a function's descriptor. CreateFunction picks the descriptor by
 * index, and the constructor checks the source and rewrites vi to the output's shape. GetFrame
 * then maps an output frame number to a source frame and a field, and lets ServeFrame run the
 * descriptor's frame procedure on the planes.
 */
#include "plugin/functions.h"

#include <functional>
#include <limits>

namespace varkel {

namespace {

ClipShape ShapeOfInfo(const VideoInfo& vi) {
  return ClipShape{vi.width, vi.height, vi.num_frames, Fraction{vi.fps_numerator, vi.fps_denominator}, {}};
}

void Refuse(const FunctionDescriptor& function, Refusal refusal, const VideoInfo& vi, IScriptEnvironment* env) {
  if (refusal == Refusal::kTooLong) env->ThrowError(function.module_messages.too_long, vi.num_frames);
  env->ThrowError(ModuleMessage(function, refusal));
}

}  // namespace

FunctionFilter::FunctionFilter(const PClip& clip, IScriptEnvironment* env, const FunctionDescriptor& function,
                               int field_order)
    : FieldFilter(clip, env), function(function), src_num_frames(vi.num_frames), field_order(field_order) {
  // vi still describes the source here; src_num_frames was copied from it already, because
  // GetFrame needs the source's count after vi.num_frames is overwritten below.
  if (const Refusal refusal = CheckSource(function, SourceFormatOf(vi, integer_sse)); refusal != Refusal::kNone)
    Refuse(function, refusal, vi, env);
  const OutputShape out = ShapeOf(function, ShapeOfInfo(vi), std::numeric_limits<unsigned>::max());
  if (out.refusal != Refusal::kNone) Refuse(function, out.refusal, vi, env);
  vi.width = out.clip.width;
  vi.height = out.clip.height;
  vi.num_frames = out.clip.num_frames;
  vi.fps_numerator = unsigned(out.clip.rate.num);
  vi.fps_denominator = unsigned(out.clip.rate.den);
}

PVideoFrame VARKEL_STDCALL FunctionFilter::GetFrame(int n, IScriptEnvironment* env) {
  const bool bottom_field = function.frames_per_source == 2 && ShowsBottomField(n, field_order);
  return ServeFrame(SourceFrameOf(function, n, src_num_frames), env,
                    [this, bottom_field](const RowKernels& kernels, const FramePlanes& planes) {
                      function.frame(kYuv420P8, SampleKernels{&kernels}, bottom_field, planes);
                    });
}

AVSValue CreateFunction(size_t index, const AVSValue& args, IScriptEnvironment* env) {
  const FunctionDescriptor& function = Functions()[index];
  const int field_order = FieldOrderParameter(function) ? args[1].AsInt() : 0;
  // CreateFilter takes its extras by value, so without std::cref the filter's reference member
  // would bind to a descriptor copy that dies when the factory returns.
  return CreateFilter<FunctionFilter>(args, env, std::cref(function), field_order);
}

}  // namespace varkel
