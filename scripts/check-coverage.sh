#!/usr/bin/env bash
# Which of the executor's instructions the tests reach. Builds zav with
# ZAV_COVERAGE (each instruction notes when it runs its own way: an
# unguarded one when dispatched, a variant when its guards held) in its own
# folder, runs the language-level scripts under the executor, and prints
# every instruction of the table (evaluator/instructions.h) with the number
# of script runs that reached it. Exits non-zero where one was never reached.
#   scripts/check-coverage.sh        (COVERAGE_BUILD: the folder, default build-coverage)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${COVERAGE_BUILD:-$root/build-coverage}
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAV_COVERAGE=ON >/dev/null || exit 1
ninja -C "$out" zav >/dev/null || { echo "check-coverage.sh: the build failed" >&2; exit 1; }
noted=$(mktemp)
trap 'rm -f "$noted"' EXIT
ZAV_REACHED="$noted" ZAV_EXECUTOR=1 bash "$root/tests/run-scripts.sh" "$out/zav" "$root/tests/scripts" | tail -n 1
missing=0
echo "Instructions reached by the scripts under the executor (runs that reached each):"
for name in $(sed -n 's/^ *X(\([A-Z_]*\),.*/\1/p' "$root/evaluator/instructions.h"); do
  runs=$(grep -cx "$name" "$noted")
  if [ "$runs" -gt 0 ]; then
    printf '  %-16s %6d\n' "$name" "$runs"
  else
    printf '  %-16s %6s  not reached\n' "$name" 0
    missing=1
  fi
done
exit $missing
