// Words for what a run meets in users' material that the functions cannot
// tell them: input marked progressive, and the module's refusals, which
// name the fault and leave the way out to us.
#pragma once

#include <optional>
#include <string>

#include "runtime/script.h"

namespace varkel {

// The warning for input whose header marks it progressive ('p'), when the
// script applies a function; nullopt otherwise. The functions split every
// frame into two fields all the same.
std::optional<std::string> ProgressiveInputWarning(const Script& script, char interlace);

// A refusal the module raised, as `varkel` says it: with what to do about
// it, on one line.
std::string ModuleRefusalMessage(const std::string& refusal);

}  // namespace varkel
