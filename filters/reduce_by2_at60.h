#pragma once

#include "field_filter.h"

namespace varkel {

// VarkelReduceBy2At60(clip, field_order): every field becomes a half-size
// frame of its own, at twice the frame count and rate. Each output row is a
// field row blended 3:1 with its neighbour in the field, on the side that
// brings both fields to the same height.
class ReduceBy2At60Filter : public FieldFilter {
 public:
  ReduceBy2At60Filter(const PClip& clip, IScriptEnvironment* env, int field_order);
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override;

  // One plane of the top field: rows 0 .. h-2 blend source rows 2k and
  // 2k + 2, the last row is source row 2h - 2 alone.
  void TopFieldPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp, uint8_t* dstp,
                     int height) const;
  // One plane of the bottom field: row 0 is source row 1 alone, rows
  // 1 .. h-1 blend source rows 2k + 1 and 2k - 1.
  void BottomFieldPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp, uint8_t* dstp,
                        int height) const;

  void ReduceRow(int row_size, const uint8_t* src, uint8_t* dst) const;
  void ReduceBlendRows(int src_pitch, int dst_pitch, int row_size, const uint8_t* near, const uint8_t* far,
                       uint8_t* dst, int count) const;

 private:
  int field_order;
};

// 2 * numerator / denominator in lowest terms. Doubles exactly; where the
// reduced fraction does not fit 32 bits, the nearest fraction that does.
// A zero denominator gives 1/0 (0/0 for a zero numerator).
void DoubleFrameRate(unsigned& numerator, unsigned& denominator);

AVSValue CreateReduceBy2At60(AVSValue args, void* user_data, IScriptEnvironment* env);

}  // namespace varkel
