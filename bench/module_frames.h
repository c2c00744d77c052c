// The module in our runtime as the faces' benchmarks time it beside them:
// one function over a 1080i clip whose frames were made once, frame by
// frame on one thread, so that each iteration costs one output frame.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace varkel::bench {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 8;

// `function` by the module's name; VarkelReduceBy2At60 with the top field
// first.
void ModuleFrames(benchmark::State& state, const std::string& function);

}  // namespace varkel::bench
