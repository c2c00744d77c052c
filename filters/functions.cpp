/*
 * Holds a constant table of descriptors and answers from it: which entry a name means, whether a
 * source is refused and in what words, and what size, length, rate and aspect the output has. A
 * source check belongs before ShapeOf, which truncates odd sizes silently and refuses only a frame
 * count that overflows. ApplyChain does both for each step and hands the resulting shape to the
 * next. Nothing is kept between calls.
 */
#include "filters/functions.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>

#include "abi/names.h"
#include "filters/planar_frames.h"

namespace varkel {

namespace {

void ReduceBy2Frame(const PlanarFormat& format, const SampleKernels& kernels, bool, const FramePlanes& planes) {
  ReduceBy2Planes(format, kernels, planes);
}

void SelectTopFieldsFrame(const PlanarFormat& format, const SampleKernels& kernels, bool,
                          const FramePlanes& planes) {
  SelectTopFieldsPlanes(format, kernels, planes);
}

constexpr FunctionParameter kFieldOrder[] = {
    {"top_field_first", "tff", "1 puts the top field first, 0 the bottom field", true},
};

// The three numbers before each procedure are width divisor, height divisor and frames per source.
// A null too_long message goes with 1 frame per source, where the count cannot overflow.
constexpr FunctionDescriptor kFunctions[] = {
    {"VarkelReduceBy2", "ReduceBy2", "c", {},
     "half width and height, from the top field; chroma blended 7:1 with the next chroma line of the field",
     {"Sorry, VarkelReduceBy2 needs size multiples of 4x4", "VarkelReduceBy2: Supports YV12 color format only",
      "VarkelReduceBy2 requires SSEMMX support", nullptr},
     2, 2, 1, ReduceBy2Frame},
    {"VarkelReduceBy2At60", "ReduceBy2At60", "ci", kFieldOrder,
     "every field a half-size frame of its own, at twice the frame rate; 1 puts the top field first, 0 the bottom "
     "field",
     {"Sorry, VarkelReduceBy2At60 needs size multiples of 4x4", "VarkelReduceBy2At60: Supports YV12 color formats only",
      "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported",
      "VarkelReduceBy2At60: a clip of %d frames is too long to double"},
     2, 2, 2, ReduceBy2At60Planes},
    {"VarkelSelectTopFields", "SelectTopFields", "c", {},
     "half height at full width, from the top field; luma copied, chroma blended 7:1",
     {"Sorry, VarkelSelectTopFields needs size multiples of 4x4", "VarkelSelectTopFields: Supports YV12 color format only",
      "VarkelSelectTopFields requires SSEMMX support", nullptr},
     1, 2, 1, SelectTopFieldsFrame},
};

// The module's size check: 4x4 for every function, whatever it halves.
constexpr SizeMultiple kModuleSizeMultiple{4, 4};

// The parameter string holds the clip and a letter per parameter.
constexpr bool ParametersAgree(const FunctionDescriptor& function) {
  size_t length = 0;
  while (function.module_parameters[length] != '\0') ++length;
  // "ci" has length 2: the clip plus the one entry of kFieldOrder.
  return function.module_parameters[0] == 'c' && length == function.parameters.size() + 1;
}
constexpr bool EveryParameterStringAgrees() {
  for (const FunctionDescriptor& function : kFunctions)
    if (!ParametersAgree(function)) return false;
  return true;
}
static_assert(EveryParameterStringAgrees());
// The module's entry makes a factory per function at compile time.
static_assert(std::size(kFunctions) == kFunctionCount, "kFunctionCount counts the catalogue");

// The product is formed in 64 bits so it can be tested before narrowing: 1073741824 frames times 2
// is 2147483648, one past the largest int, and leaves `multiplied` untouched.
bool MultipliedCount(int num_frames, int times, int& multiplied) {
  const int64_t product = int64_t(num_frames) * times;
  if (product > std::numeric_limits<int>::max() || product < std::numeric_limits<int>::min()) return false;
  multiplied = int(product);
  return true;
}

}  // namespace

// The span, like the pointers FindFunction returns, refers to the constant table and needs no
// freeing.
std::span<const FunctionDescriptor> Functions() { return kFunctions; }

const FunctionDescriptor* FindFunction(const char* name) {
  for (const FunctionDescriptor& function : kFunctions)
    if (SameName(function.name, name)) return &function;
  return nullptr;
}

// The 4x4 rule is the same for every function, so the descriptor is not read. A source failing
// several checks reports the size first; a size of 0 passes, as 0 % 4 is 0.
Refusal CheckSource(const FunctionDescriptor&, const SourceFormat& source) {
  if (source.width % kModuleSizeMultiple.width != 0 || source.height % kModuleSizeMultiple.height != 0)
    return Refusal::kSize;
  if (!source.yuv420_8bit) return Refusal::kFormat;
  if (!source.byte_operations) return Refusal::kProcessor;
  return Refusal::kNone;
}

SizeMultiple WholePlaneMultiple(const FunctionDescriptor& function, const PlanarFormat& format) {
  return WholePlaneMultiple(format, function.width_divisor == 2);
}

Refusal CheckPlanarSource(const FunctionDescriptor& function, const PlanarFormat& format, int width, int height,
                          bool byte_operations) {
  // Format goes first, unlike in CheckSource, because the size multiple is derived from the
  // format.
  if (!TakesFormat(format)) return Refusal::kFormat;
  const SizeMultiple multiple = WholePlaneMultiple(function, format);
  if (width % multiple.width != 0 || height % multiple.height != 0) return Refusal::kSize;
  if (!byte_operations) return Refusal::kProcessor;
  return Refusal::kNone;
}

const char* ModuleMessage(const FunctionDescriptor& function, Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return nullptr;
    case Refusal::kSize: return function.module_messages.size;
    case Refusal::kFormat: return function.module_messages.format;
    case Refusal::kProcessor: return function.module_messages.processor;
    case Refusal::kTooLong: return function.module_messages.too_long;
  }
  return nullptr;
}

// Halving only the height changes the aspect: 720x480 at 10:11 becomes 720x240 at 5:11. Halving
// both ways keeps 10:11, and two frames per source turn 30000/1001 into 60000/1001.
OutputShape ShapeOf(const FunctionDescriptor& function, const ClipShape& source, uint64_t limit) {
  OutputShape out;
  out.clip = source;
  out.clip.width = source.width / function.width_divisor;
  out.clip.height = source.height / function.height_divisor;
  // On overflow the clip keeps the source's frame count, rate and aspect beside the divided size.
  if (!MultipliedCount(source.num_frames, function.frames_per_source, out.clip.num_frames)) {
    out.refusal = Refusal::kTooLong;
    return out;
  }
  // A rate that is not multiplied is copied unreduced: 50/2 stays 50/2.
  if (function.frames_per_source != 1) {
    const FittedFraction rate = MultipliedRate(source.rate, uint64_t(function.frames_per_source), limit);
    out.clip.rate = rate.value;
    out.rate_exact = rate.exact;
  }
  // A negative size would turn huge in the casts to uint64_t; without positive sizes the source's
  // aspect stands.
  if (source.width > 0 && source.height > 0 && out.clip.width > 0 && out.clip.height > 0) {
    const FittedFraction aspect =
        DisplayKeepingAspect(source.aspect, uint64_t(source.width), uint64_t(source.height),
                             uint64_t(out.clip.width), uint64_t(out.clip.height), limit);
    out.clip.aspect = aspect.value;
    out.aspect_exact = aspect.exact;
  }
  return out;
}

int SourceFrameOf(const FunctionDescriptor& function, int n, int source_frames) {
  // Frames 6 and 7 both come of 3. Division truncates toward zero, so -1 gives 0 and -2 gives -1.
  if (function.frames_per_source == 2) return n / 2;
  return ClampToClip(n, source_frames);
}

const FunctionParameter* FieldOrderParameter(const FunctionDescriptor& function) {
  for (const FunctionParameter& parameter : function.parameters)
    if (parameter.field_order) return &parameter;
  return nullptr;
}

// Only the size in `format` follows the chain; its other facts hold for every step. With 720x480
// and four ReduceBy2 steps, the first three give 360x240, 180x120 and 90x60, and the fourth
// refuses because 90 % 4 is 2: step is 3, counted from 0, and both given and output are the 90x60
// clip.
ChainOutcome ApplyChain(std::span<const FunctionDescriptor* const> steps, const ClipShape& input,
                        const SourceFormat& format, uint64_t limit) {
  ChainOutcome outcome;
  outcome.output = input;
  for (size_t i = 0; i < steps.size(); ++i) {
    const ClipShape given = outcome.output;
    SourceFormat source = format;
    source.width = given.width;
    source.height = given.height;
    Refusal refusal = CheckSource(*steps[i], source);
    OutputShape shape;
    if (refusal == Refusal::kNone) {
      shape = ShapeOf(*steps[i], given, limit);
      refusal = shape.refusal;
    }
    if (refusal != Refusal::kNone) {
      outcome.step = int(i);
      outcome.refusal = refusal;
      outcome.given = given;
      return outcome;
    }
    outcome.output = shape.clip;
    // One inexact step marks the whole chain inexact, even if later steps are exact.
    outcome.rate_exact = outcome.rate_exact && shape.rate_exact;
    outcome.aspect_exact = outcome.aspect_exact && shape.aspect_exact;
  }
  return outcome;
}

SizeMultiple ChainSizeMultiple(std::span<const FunctionDescriptor* const> steps) {
  // Each step's multiple counts in the sizes it is given, which the steps
  // before it have divided: an input multiple of it times their divisors.
  int64_t width = 1, height = 1, width_before = 1, height_before = 1;
  // The cap keeps long chains' products within 64 bits and the result within int.
  constexpr int64_t kBeyond = int64_t(1) << 30;
  for (const FunctionDescriptor* step : steps) {
    // Two ReduceBy2 steps need lcm(4, 4 * 2) = 8 each way; SelectTopFields before ReduceBy2 needs
    // 4 in width and 8 in height.
    width = std::min(std::lcm(width, kModuleSizeMultiple.width * width_before), kBeyond);
    height = std::min(std::lcm(height, kModuleSizeMultiple.height * height_before), kBeyond);
    width_before = std::min(width_before * step->width_divisor, kBeyond);
    height_before = std::min(height_before * step->height_divisor, kBeyond);
  }
  return SizeMultiple{int(width), int(height)};
}

}  // namespace varkel
