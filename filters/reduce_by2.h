#pragma once

#include "field_filter.h"

namespace varkel {

// VarkelReduceBy2(clip): half width and height from the top field; chroma
// rows blended 7:1 with the next chroma row of the field.
class ReduceBy2Filter : public FieldFilter {
 public:
  ReduceBy2Filter(const PClip& clip, IScriptEnvironment* env);
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override;

  void ReduceLumaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp, uint8_t* dstp,
                       int height) const;
  void ReduceChromaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp, uint8_t* dstp,
                         int height) const;

 private:
  int src_num_frames;
};

AVSValue CreateReduceBy2(AVSValue args, void* user_data, IScriptEnvironment* env);

}  // namespace varkel
