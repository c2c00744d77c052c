#pragma once

#include "field_filter.h"

namespace varkel {

// VarkelSelectTopFields(clip): half height at full width from the top
// field; luma rows copied, chroma rows blended 7:1 with the next chroma row
// of the field.
class SelectTopFieldsFilter : public FieldFilter {
 public:
  SelectTopFieldsFilter(const PClip& clip, IScriptEnvironment* env);
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override;

  void SelectLumaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp, uint8_t* dstp,
                       int height) const;
  void SelectChromaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp, uint8_t* dstp,
                         int height) const;

 private:
  int src_num_frames;
};

AVSValue CreateSelectTopFields(AVSValue args, void* user_data, IScriptEnvironment* env);

}  // namespace varkel
