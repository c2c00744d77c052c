// Frame rates as unsigned fractions.
#pragma once

namespace varkel {

// 2 * numerator / denominator in lowest terms. Doubles exactly; where the
// reduced fraction does not fit 32 bits, the nearest fraction that does.
// A zero denominator gives 1/0 (0/0 for a zero numerator).
void DoubleFrameRate(unsigned& numerator, unsigned& denominator);

}  // namespace varkel
