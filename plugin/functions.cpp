/*
 * Builds the three filters and serves their frames. A factory goes through CreateFilter to a
 * constructor, which checks the source format and then rewrites vi to describe the output.
 * GetFrame later picks the source frame for output frame n and hands ServeFrame the routine that
 * fills a new frame sized by that vi.
 */
#include "plugin/functions.h"

#include "filters/frame_rate.h"
#include "filters/reduce_by2.h"
#include "filters/reduce_by2_at60.h"
#include "filters/select_top_fields.h"

namespace varkel {

ReduceBy2Filter::ReduceBy2Filter(const PClip& clip, IScriptEnvironment* env)
    : FieldFilter(clip, env), src_num_frames(vi.num_frames) {
  ClearMmxState();
  // The check comes before the halving because it judges the source's size; for a 720x480 source,
  // vi then says 360x240.
  Check(ReduceBy2Refusal(SourceFormatOf(vi, integer_sse)), env);
  vi.width /= 2;
  vi.height /= 2;
}

PVideoFrame VARKEL_STDCALL ReduceBy2Filter::GetFrame(int n, IScriptEnvironment* env) {
  return ServeFrame(ClampToClip(n, src_num_frames), env, ReduceBy2Frame);
}

SelectTopFieldsFilter::SelectTopFieldsFilter(const PClip& clip, IScriptEnvironment* env)
    : FieldFilter(clip, env), src_num_frames(vi.num_frames) {
  ClearMmxState();
  Check(SelectTopFieldsRefusal(SourceFormatOf(vi, integer_sse)), env);
  // The width stays: 720x480 becomes 720x240.
  vi.height /= 2;
}

PVideoFrame VARKEL_STDCALL SelectTopFieldsFilter::GetFrame(int n, IScriptEnvironment* env) {
  return ServeFrame(ClampToClip(n, src_num_frames), env, SelectTopFieldsFrame);
}

ReduceBy2At60Filter::ReduceBy2At60Filter(const PClip& clip, IScriptEnvironment* env, int field_order)
    : FieldFilter(clip, env), field_order(field_order) {
  Check(ReduceBy2At60Refusal(SourceFormatOf(vi, integer_sse)), env);
  if (!DoubleFrameCount(vi.num_frames, vi.num_frames))
    env->ThrowError("VarkelReduceBy2At60: a clip of %d frames is too long to double", vi.num_frames);
  // Rate and count double together, so 100 frames at 30 per second become 200 at 60 and the
  // running time is kept.
  DoubleFrameRate(vi.fps_numerator, vi.fps_denominator);
  vi.width /= 2;
  vi.height /= 2;
}

PVideoFrame VARKEL_STDCALL ReduceBy2At60Filter::GetFrame(int n, IScriptEnvironment* env) {
  // The field depends on the output number n, so it is worked out here and captured by value.
  const bool bottom_field = ShowsBottomField(n, field_order);
  return ServeFrame(SourceFrameOf(n), env, [bottom_field](const RowKernels& kernels, const FramePlanes& planes) {
    ReduceBy2At60Frame(kernels, bottom_field, planes);
  });
}

AVSValue CreateReduceBy2(AVSValue args, void*, IScriptEnvironment* env) {
  ClearMmxState();
  return CreateFilter<ReduceBy2Filter>(args, env);
}

AVSValue CreateReduceBy2At60(AVSValue args, void*, IScriptEnvironment* env) {
  return CreateFilter<ReduceBy2At60Filter>(args, env, args[1].AsInt());
}

AVSValue CreateSelectTopFields(AVSValue args, void*, IScriptEnvironment* env) {
  ClearMmxState();
  return CreateFilter<SelectTopFieldsFilter>(args, env);
}

}  // namespace varkel
