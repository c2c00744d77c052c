// The three script functions as filter classes of the interface, and their
// factories.
#pragma once

#include "plugin/field_filter.h"

namespace varkel {

// Adds one int to what FieldFilter holds.
class ReduceBy2Filter : public FieldFilter {
 public:
  ReduceBy2Filter(const PClip& clip, IScriptEnvironment* env);
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override;

 private:
  int src_num_frames;
};

class SelectTopFieldsFilter : public FieldFilter {
 public:
  SelectTopFieldsFilter(const PClip& clip, IScriptEnvironment* env);
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override;

 private:
  int src_num_frames;
};

// Unlike the two classes above, this one takes its int from the constructor's caller.
class ReduceBy2At60Filter : public FieldFilter {
 public:
  ReduceBy2At60Filter(const PClip& clip, IScriptEnvironment* env, int field_order);
  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override;

 private:
  // 1 puts the top field first and 0 the bottom; other ints show the top field twice per source
  // frame.
  int field_order;
};

// All three share the signature the interface expects of a registered function: arguments in one
// AVSValue, result in another.
AVSValue CreateReduceBy2(AVSValue args, void* user_data, IScriptEnvironment* env);
AVSValue CreateReduceBy2At60(AVSValue args, void* user_data, IScriptEnvironment* env);
AVSValue CreateSelectTopFields(AVSValue args, void* user_data, IScriptEnvironment* env);

}  // namespace varkel
