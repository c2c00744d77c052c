// What the fuzzers over our environment share: the seed corpus each writes
// of its own cases, how a finding stops the run, and the functions
// registered from the entry point linked in.
#pragma once

#include "fuzz/fuzz_seeds.h"
#include "runtime/environment.h"

extern "C" const char* AvisynthPluginInit2(IScriptEnvironment* env);

namespace varkel::fuzz {

inline void RegisterFunctions(Environment& env) { env.Initialize(AvisynthPluginInit2); }

}  // namespace varkel::fuzz
