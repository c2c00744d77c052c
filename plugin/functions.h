// The module's face of the functions: one filter class of the interface
// over a function's descriptor, and the factory the entry registers for
// each.
#pragma once

#include "filters/functions.h"
#include "plugin/field_filter.h"

namespace varkel {

class FunctionFilter : public FieldFilter {
 public:
  FunctionFilter(const PClip& clip, IScriptEnvironment* env, const FunctionDescriptor& function, int field_order);
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override;

 private:
  const FunctionDescriptor& function;
  int src_num_frames;
  // 1 puts the top field first and 0 the bottom; other ints show the top field twice per source
  // frame.
  int field_order;
};

// The factory of function `index` of the catalogue. Each function has its
// own, as hosts are given no user data with them.
AVSValue CreateFunction(size_t index, const AVSValue& args, IScriptEnvironment* env);
template <size_t kIndex>
AVSValue CreateFunctionAt(AVSValue args, void*, IScriptEnvironment* env) {
  return CreateFunction(kIndex, args, env);
}

}  // namespace varkel
