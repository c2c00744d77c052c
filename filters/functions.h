// The catalogue of the functions: one descriptor each, with everything a
// face, a listing or a front end's advice needs to know of a function:
// its names, parameters and description, its checks and the kinds of
// refusal they give, its output geometry, which source frame each output
// frame comes of, and its frame procedure. Faces word the refusals in their
// hosts' ways; the module keeps the words of the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "filters/fraction.h"
#include "filters/frame_planes.h"
#include "filters/planar_format.h"

namespace varkel {

// Why a function refuses a clip, in the order its checks run.
enum class Refusal {
  kNone,
  kSize,       // a width or height the function cannot halve into whole planes
  kFormat,     // samples or subsampling the function does not take
  kProcessor,  // no kernels for this processor
  kTooLong,    // more output frames than a frame count holds
};

struct FunctionParameter {
  const char* name;     // as scripts' readers and listings know it
  const char* keyword;  // as hosts that pass arguments by keyword take it
  const char* meaning;
  // An int that chooses which field comes first: 1 the top field, 0 the
  // bottom one; any other value shows the top field twice.
  bool field_order;
};

// The module's words for each kind of refusal: its messages as they have
// always been. `too_long` is a printf format of the source's frame count.
struct ModuleMessages {
  const char* size;
  const char* format;
  const char* processor;
  const char* too_long;
};

// What a clip's description says of its picture and timing.
struct ClipShape {
  int width = 0, height = 0;
  int num_frames = 0;
  Fraction rate;    // frames per second; 0/0 unknown
  Fraction aspect;  // sample aspect; 0/0 unknown
};

using FrameProcedure = void (*)(const PlanarFormat& format, const SampleKernels& kernels, bool bottom_field,
                                const FramePlanes& planes);

struct FunctionDescriptor {
  const char* name;        // on hosts with one namespace for every plugin: "VarkelReduceBy2"
  const char* short_name;  // on hosts that put it under the plugin's own: "ReduceBy2"
  const char* module_parameters;  // the module's parameter string: "c", then a letter per parameter
  std::span<const FunctionParameter> parameters;  // after the clip
  const char* description;                         // one line, for listings
  ModuleMessages module_messages;
  // Output geometry: width and height divided (truncating), and as many
  // output frames per source frame, at as many times the rate.
  int width_divisor, height_divisor;
  int frames_per_source;
  FrameProcedure frame;
};

// Every function, in the module's registration order.
std::span<const FunctionDescriptor> Functions();
inline constexpr size_t kFunctionCount = 3;

// The function a script names (any case, as hosts match names), or null.
const FunctionDescriptor* FindFunction(const char* name);

// The first check the source fails, in the function's check order: size
// (multiples of 4x4 each way), format (8-bit 4:2:0), processor.
Refusal CheckSource(const FunctionDescriptor& function, const SourceFormat& source);

// The same checks on any planar format, for the faces that take them all,
// in their order: format (TakesFormat), size (WholePlaneMultiple), then
// processor.
Refusal CheckPlanarSource(const FunctionDescriptor& function, const PlanarFormat& format, int width, int height,
                          bool byte_operations);

// The smallest multiples of width and height that give the function's
// output whole planes in the format: 4x4 for 4:2:0 where it halves both.
SizeMultiple WholePlaneMultiple(const FunctionDescriptor& function, const PlanarFormat& format);

// The module's message for a refusal; null for kNone.
const char* ModuleMessage(const FunctionDescriptor& function, Refusal refusal);

struct OutputShape {
  ClipShape clip;
  Refusal refusal = Refusal::kNone;  // kTooLong, or kNone
  bool rate_exact = true;            // false: the nearest rate within the limit
  bool aspect_exact = true;
};

// The output's description from the source's, with the rules of
// filters/fraction.h for rates and aspects within `limit`.
OutputShape ShapeOf(const FunctionDescriptor& function, const ClipShape& source, uint64_t limit);

// Output frame n comes of this source frame: n / 2 where a source frame
// makes two (asked for as it is, n < 0 too), else n clamped into a source
// of `source_frames` frames.
int SourceFrameOf(const FunctionDescriptor& function, int n, int source_frames);

// Whether output frame n shows the bottom field, with the field order
// argument as `field_order`: 1 puts the top field first, 0 the bottom one,
// and any other value shows the top field in every frame.
constexpr bool ShowsBottomField(int n, int field_order) { return n % 2 == field_order; }

// The field order argument of a function that takes one, or null.
const FunctionParameter* FieldOrderParameter(const FunctionDescriptor& function);

// A chain of functions applied in turn to a clip, as the checks and the
// geometry see it: which step refuses (-1 for none) and why, the clip that
// step is given, and what the chain makes when none refuses.
struct ChainOutcome {
  int step = -1;
  Refusal refusal = Refusal::kNone;
  ClipShape given;
  ClipShape output;
  bool rate_exact = true;
  bool aspect_exact = true;
};
ChainOutcome ApplyChain(std::span<const FunctionDescriptor* const> steps, const ClipShape& input,
                        const SourceFormat& format, uint64_t limit);

// The multiples of width and height whose every input size passes each
// step's size check.
SizeMultiple ChainSizeMultiple(std::span<const FunctionDescriptor* const> steps);

}  // namespace varkel
