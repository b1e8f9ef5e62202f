#!/usr/bin/env bash
# The house style (.clang-format) for every source file, and clang-tidy's
# bugprone checks (.clang-tidy) for the programs' own code.
#   bash tools/style.sh            check every source file (CI)
#   bash tools/style.sh --fix      reformat every source file in place
#   bash tools/style.sh --changed  only the files changed against main (before a commit)
# Needs clang-format and clang-tidy (Debian's, version 14) and a build
# directory with compile_commands.json (build/, made by tools/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-check}
if [ "$mode" = --changed ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=AM main -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -eq 0 ] && { echo "style: no files"; exit 0; }
if [ "$mode" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
status=0
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/qln-format.$$; then
  echo "style: these files are not formatted (bash tools/style.sh --fix):"
  grep -o '^[^:]*' /tmp/qln-format.$$ | sort -u
  status=1
fi
rm -f /tmp/qln-format.$$
[ -f build/compile_commands.json ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
sources=()
for f in "${files[@]}"; do
  case $f in
    tests/*|bench/*) ;;  # the checks look at the programs' code; tests and benchmarks only follow the format
    *.cpp) grep -q "\"[^\"]*/$f\"" build/compile_commands.json && sources+=("$f") ;;
  esac
done
if [ ${#sources[@]} -gt 0 ]; then
  if ! printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 8 clang-tidy -p build --quiet >/tmp/qln-tidy.$$ 2>/dev/null; then
    echo "style: clang-tidy's bugprone checks:"
    grep -E 'error:|warning:' /tmp/qln-tidy.$$ | sort -u
    status=1
  fi
  rm -f /tmp/qln-tidy.$$
fi
[ $status -eq 0 ] && echo "style: ${#files[@]} files formatted, ${#sources[@]} sources pass the bugprone checks"
exit $status
