/*
 * Traces one dimension through the calls of a script, dividing stage by stage, and inverts that to
 * find the inputs that give a wanted output.
 */
#include "gst/size_rule.h"

#include <algorithm>
#include <numeric>

namespace varkel::gst {

namespace {

// Beyond any size a caps field holds: a step this large leaves no size.
constexpr int64_t kBeyond = int64_t(1) << 40;

}  // namespace

int64_t SizeRule::Divisor() const {
  int64_t divisor = 1;
  for (const Stage& stage : stages) divisor = std::min(divisor * stage.divisor, kBeyond);
  return divisor;
}

int64_t SizeRule::Output(int64_t input) const {
  for (const Stage& stage : stages) input /= stage.divisor;
  return input;
}

bool SizeRule::Accepts(int64_t input) const {
  for (const Stage& stage : stages) {
    if (input % stage.multiple != 0) return false;
    input /= stage.divisor;
  }
  return input >= 1;
}

int64_t SizeRule::Step() const {
  int64_t step = 1, before = 1;
  for (const Stage& stage : stages) {
    // A call sees the input divided by `before`, so its multiple counts that much more in input
    // sizes: two stages of divisor 2 and multiple 4 give 4, then lcm(4, 8) = 8.
    if (stage.multiple > 1) step = std::min(std::lcm(step, stage.multiple * before), kBeyond);
    before = std::min(before * stage.divisor, kBeyond);
  }
  return step;
}

std::vector<int64_t> SizeRule::InputsFor(int64_t output, int limit) const {
  // With those two stages, output 90 comes from 360 to 363, and Accepts leaves 360 alone.
  const int64_t divisor = Divisor(), first = output * divisor, last = first + divisor - 1;
  std::vector<int64_t> inputs;
  const int64_t step = divisor <= limit ? 1 : Step();
  for (int64_t input = (first + step - 1) / step * step; input <= last && int(inputs.size()) < limit; input += step)
    if (Accepts(input)) inputs.push_back(input);
  return inputs;
}

}  // namespace varkel::gst
