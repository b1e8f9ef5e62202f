#!/usr/bin/env bash
# Fault trials with many more rounds than the test suite runs: kill -9 at
# random moments of an import and of an append, a disk that fills at a random
# point of an import and of a packet build, a real small disk (a tmpfs; as
# root) full at every page of an import and of an upload's unpack, two nodes
# importing one packet while a third program appends, the real door killed
# while its rz receives, its unzip unpacks and it imports (nothing it started
# may outlive it). Afterwards every base must be readable, its
# counters must agree with its messages, and a re-upload must import exactly
# what was not yet stored. Prints each trial loop's figures.
#   bash tools/faults.sh [TRIALS]      (default 300 rounds for each loop, a
#                                      tenth of them for the real door's; a
#                                      loop never runs fewer than in the tests)
set -euo pipefail
cd "$(dirname "$0")/.."
trials=${1:-300}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target test_door test_bbsdata test_e2e quilon >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run() {
  local program=$1 filter=$2 rounds=${3:-$trials}
  if ! (cd build/tests && QLN_FAULT_TRIALS=$rounds "./$program" --gtest_filter="$filter" >>"$log" 2>&1); then
    status=1
  fi
}
run test_door 'ImporterTest.AReuploadAfterAKillAtAnyMomentStoresEachReplyOnce'
run test_door 'ImporterTest.AReuploadAfterTheDiskFilledAnywhereStoresEachReplyOnce'
run test_door 'ImporterTest.AReuploadAfterARealDiskFilledAtEveryPointStoresEachReplyOnce'
run test_door 'UploadFaults.*'
run test_door 'ImporterTest.TwoNodesImportingOnePacketAtOnceStoreEachReplyOnce'
run test_door 'DownloadFaults.*'
run test_bbsdata 'MessageBase.AppenderKilledAnywhereLeavesAConsistentBase'
# Two real doors a round, seconds each: a tenth of the rounds.
run test_e2e 'CallerLineSession.AKilledUploadLeavesNoProgramAndTheNextStoresEachReplyOnce' $((trials / 10))
grep '^faults:' "$log" | sed 's/^faults: //'
if [ $status -ne 0 ]; then
  echo "fault trials FAILED:"
  grep -E 'Failure|FAILED|Which is|round' "$log" | head -40
fi
exit $status
