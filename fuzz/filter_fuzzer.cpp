// Each filter over arbitrary geometry, pitches, frame number and content,
// on every kernel variant of this processor; see tests/hardening/filter_case.h
// for the checks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_common.h"
#include "tests/hardening/filter_case.h"

using namespace varkel;
using namespace varkel::test;

// Each seed is a whole case in encoded form, so the fuzzer starts from inputs that already reach
// the filters.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::string> seeds;
  auto add = [&](FilterFunction f, int w, int h, int frame, int frames, int padding, bool aligned, int extra,
                 std::vector<uint8_t> content) {
    FilterCase c;
    c.function = f;
    c.width = w, c.height = h, c.frame = frame, c.num_frames = frames;
    c.source_padding = padding, c.source_pitch_aligned = aligned, c.output_extra_pitch = extra;
    c.content = std::move(content);
    const auto bytes = EncodeFilterCase(c);
    seeds.emplace_back(bytes.begin(), bytes.end());
  };
  // Both ends of the byte range and its middle, where rounding in the averages is most likely to
  // go wrong.
  const std::vector<uint8_t> extremes = {0, 255, 254, 1, 128, 127};
  add(FilterFunction::kReduceBy2, 64, 32, 0, 2, 0, true, 0, extremes);
  add(FilterFunction::kReduceBy2, 132, 12, 1, 2, 5, false, 7, {9, 200});
  add(FilterFunction::kSelectTopFields, 68, 8, 0, 1, 0, false, 0, extremes);
  // Frame -1 lies before the clip; ClampToClip maps it to 0.
  add(FilterFunction::kSelectTopFields, 36, 4, -1, 3, 17, true, 33, {});
  add(FilterFunction::kReduceBy2At60, 66, 6, 1, 2, 3, false, 0, extremes);
  // A clip reporting no frames, for which ClampToClip leaves the number unchanged.
  add(FilterFunction::kReduceBy2At60, 131, 7, 2, 0, 0, false, 1, {3});
  add(FilterFunction::kReduceBy2At60, 1, 2, 0, 1, 0, false, 0, {});
  add(FilterFunction::kReduceBy2, 66, 32, 0, 1, 0, false, 0, {});  // refused: size
  // Built by hand because `add` takes no pixel type. 64x16 passes the size check, so the format
  // check is reached.
  FilterCase yuy2;
  yuy2.pixel_type = CS_YUY2, yuy2.width = 64, yuy2.height = 16;
  const auto bytes = EncodeFilterCase(yuy2);
  seeds.emplace_back(bytes.begin(), bytes.end());
  fuzz::WriteSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FilterCase c = DecodeFilterCase(std::span(data, size));
  // An empty string means the case passed; anything else aborts through Finding, which makes
  // libFuzzer save the input.
  if (const std::string problem = CheckFilterCase(c, fuzz::RegisterFunctions); !problem.empty())
    fuzz::Finding(problem);
  return 0;
}
