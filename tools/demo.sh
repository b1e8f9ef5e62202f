#!/usr/bin/env bash
# Builds the programs, generates the demo BBS under demo/ and starts a local
# session of the door on it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target quilon qlncfg qlncrc2 qlngen qlnmsg
if [ -x build/tools/qlngen ]; then
  rm -rf demo
  # The door's menu and help files come from data/ when the source tree has them.
  build/tools/qlngen demo --seed 1 --data "$PWD/data"
  cd demo
  export QUILON_DRIVES="C=$PWD/c"
  cd c/QUILON
  exec ../../../build/door/quilon QUILON.CFG /L
else
  echo "quilon built; the demo BBS generator is not there yet."
fi
