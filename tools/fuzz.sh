#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan and UBSan on) and
# runs each for SECONDS (default 60) on its seeds and saved corpus.
#   bash tools/fuzz.sh [SECONDS] [TARGET ...]
# New inputs the fuzzer finds go to <build>/corpus/<target>; a failing input
# is left as <build>/crash-<target>-* and the script exits non-zero.
# Copy an input worth keeping into tests/fuzz/corpus/<target>/ so that every
# build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# QLN_FUZZ_BUILD names a build directory already configured with QLN_FUZZ
# (tools/test.sh's sanitizer build); by default build-fuzz is made here.
build_dir=${QLN_FUZZ_BUILD:-build-fuzz}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLN_FUZZ=ON -DQLN_BENCH=OFF \
    "${launcher[@]}" >/dev/null
fi
grep -q '^QLN_FUZZ:BOOL=ON' "$build_dir/CMakeCache.txt" || { echo "fuzz: $build_dir is not a QLN_FUZZ build" >&2; exit 2; }
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    t=$(basename "$f" _fuzz.cpp)
    targets+=("$t")
  done
fi
build=(qlnfuzzseeds)
for t in "${targets[@]}"; do build+=("fuzz_$t"); done
cmake --build "$build_dir" -j"$(nproc)" --target "${build[@]}"
"$build_dir"/tests/fuzz/qlnfuzzseeds "$PWD/$build_dir/seeds" "$PWD/tests/data" >/dev/null

# The targets run side by side, as many at once as there are cores.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fail=0
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build_dir/corpus/$t" "$build_dir/logs"
  # Absolute paths: the door's code changes the current directory (a DOS drive change does).
  (
    here=$PWD
    cd "$build_dir"
    ./tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -dict="$here/tests/fuzz/qln.dict" -artifact_prefix="$here/$build_dir/crash-$t-" -print_final_stats=1 \
      "$here/$build_dir/corpus/$t" "$here/$build_dir/seeds/$t" "$here/tests/fuzz/corpus/$t" >"logs/$t.log" 2>&1
  ) &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
done
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build_dir/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $t: ok, $runs runs in ${seconds}s"
  else
    echo "fuzz $t: FAILED ($build_dir/logs/$t.log)"
    tail -40 "$build_dir/logs/$t.log"
    fail=1
  fi
done
exit $fail
