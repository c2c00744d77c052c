#!/usr/bin/env bash
# Builds the fuzzers with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, writes each one's seed corpus with our own
# code, and runs each for a bounded time with a fixed seed. A crash, a leak,
# a timeout or a mismatch fails the run; the input that caused it is kept
# in $BUILD/fuzz-findings.
#
#   fuzz/run.sh [SECONDS_EACH]      (default 60; FUZZ_BUILD sets the build dir)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD:-build-fuzz}
fuzzers=(y4m_fuzzer differential_fuzzer script_fuzzer filter_fuzzer module_interface_fuzzer)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVARKEL_BUILD_FUZZ=ON -DVARKEL_SANITIZE=ON -DVARKEL_BUILD_TESTS=OFF -DVARKEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${fuzzers[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings="$build/fuzz-findings"
mkdir -p "$findings"
status=0
summary=()
for fuzzer in "${fuzzers[@]}"; do
  seeds="$build/fuzz-seeds/$fuzzer"
  corpus="$build/fuzz-corpus/$fuzzer"
  rm -rf "$seeds" "$corpus"
  VARKEL_FUZZ_WRITE_SEEDS="$seeds" "$build/bin/$fuzzer" 2>/dev/null
  mkdir -p "$corpus"
  log="$build/fuzz-$fuzzer.log"
  echo "fuzz: $fuzzer for ${seconds}s" >&2
  if "$build/bin/$fuzzer" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/$fuzzer-" \
      "$corpus" "$seeds" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    grep -E "FINDING|ERROR|SUMMARY|Test unit written" "$log" | head -20 >&2 || true
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  cov=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || echo "cov: ?")
  summary+=("$(printf '%-14s %-6s executions %-10s %s corpus %s' "$fuzzer" "$result" "$runs" "$cov" \
    "$(ls "$corpus" | wc -l)")")
done
printf '%s\n' "${summary[@]}"
exit $status
