// How every fuzzer writes the seed corpus it makes of its own cases, and
// how a finding stops the run. Free of the interface header, for the
// fuzzer that speaks only the platform's published form.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace varkel::fuzz {

// With VARKEL_FUZZ_WRITE_SEEDS=DIR in the environment, a fuzzer writes its
// seed corpus to DIR and exits instead of fuzzing.
inline void WriteSeedsIfAsked(const std::vector<std::string>& seeds) {
  const char* dir = std::getenv("VARKEL_FUZZ_WRITE_SEEDS");
  if (dir == nullptr) return;
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03zu", i);
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << seeds[i];
  }
  std::fprintf(stderr, "wrote %zu seeds to %s\n", seeds.size(), dir);
  std::exit(0);
}

// A mismatch is a finding like a crash: libFuzzer saves the input.
[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

}  // namespace varkel::fuzz
