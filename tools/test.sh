#!/usr/bin/env bash
# Builds quilon, qlncfg and qlncrc2 and runs every test: first a Release build
# with gcc (warnings are errors; configured for /usr, as the Debian package
# installs it), the Debian package built and its programs run
# (tools/package-test.sh) and the style check (tools/style.sh); then the tests
# of the code that starts threads (the caller's line, the rebuild's workers,
# the clock) under ThreadSanitizer; last a clang build under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer: the fuzz
# targets for 5 seconds each, then every test again (ctest's summary stays
# the closing line).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
# Most end-to-end tests wait on the door, its child programs and their
# time-outs rather than compute: twice as many tests as cores keep the cores
# busy (every test holds under such load).
test_jobs=$((jobs * 2))
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The benchmarks are built and run by bench/run, not here (it keeps the run short on a 2-core machine).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQLN_WERROR=ON -DQLN_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$test_jobs" --output-on-failure
bash tools/package-test.sh build
# The house format and clang-tidy's bugprone checks (needs build/'s compile commands).
bash tools/style.sh

# A data race makes the program exit with 66, which fails the test.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQLN_TSAN=ON -DQLN_BENCH=OFF -DQLN_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build-tsan -j"$jobs" --target test_serial test_crcmaint test_platform
for t in test_serial test_crcmaint test_platform; do
  (cd build-tsan/tests && TSAN_OPTIONS="halt_on_error=1:exitcode=66" "./$t" --gtest_brief=1)
done

# One clang build with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer holds both the tests and the libFuzzer targets: every fuzz
# target runs for a short while on its seeds and saved corpus, then every test.
CC=clang CXX=clang++ cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DQLN_FUZZ=ON -DQLN_BENCH=OFF -DQLN_WERROR=ON \
  "${launcher[@]}" >/dev/null
cmake --build build-san -j"$jobs"
QLN_FUZZ_BUILD=build-san bash tools/fuzz.sh 5
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  ctest --test-dir build-san -j"$test_jobs" --output-on-failure
