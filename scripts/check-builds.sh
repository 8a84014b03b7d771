#!/usr/bin/env bash
# Builds zav with GCC and with Clang at -O0, -O1, -O2 and -Os, each in a
# folder of its own, and runs the language-level scripts with each build,
# the deep ones again on small machine stacks. Inlining, frame sizes and so
# the depth at which the stack's limit is reached differ most between levels
# and compilers: a build that fails at one of them, or a deep recursion that
# crashes in its larger frames instead of raising the stack overflow error,
# shows here. Too long for `make test` (a build of each takes minutes).
#   scripts/check-builds.sh [gcc|clang]... [O0|O1|O2|Os]...
# With no compiler named, both; with no level named, all four. JOBS sets the
# build's parallelism (default 4), CHECK_BUILDS the folder that holds the
# builds (default build-check, one sub-folder per compiler and level).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-4}
out=${CHECK_BUILDS:-$root/build-check}

compilers=(); levels=()
for a in "$@"; do
  case "$a" in
    gcc|clang) compilers+=("$a") ;;
    O0|O1|O2|Os) levels+=("$a") ;;
    *) echo "check-builds.sh: unknown argument '$a' (gcc, clang, O0, O1, O2, Os)" >&2; exit 2 ;;
  esac
done
[ ${#compilers[@]} -eq 0 ] && compilers=(gcc clang)
[ ${#levels[@]} -eq 0 ] && levels=(O0 O1 O2 Os)

bash "$root/scripts/install-deps.sh" builds || exit 1

# -O2 is the build `make` configures (RelWithDebInfo, linked whole); -O0 keeps
# the assertions, the others drop them as a release would.
level_flags() {
  case "$1" in
    O0) echo -DCMAKE_BUILD_TYPE=Debug ;;
    O1) printf '%s\n' -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" ;;
    O2) echo -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    Os) echo -DCMAKE_BUILD_TYPE=MinSizeRel ;;
  esac
}
compiler_flags() {
  case "$1" in
    gcc) echo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ ;;
    clang) echo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
  esac
}

# The scripts, then the deep ones on 128 and 64 KiB stacks as ctest runs them
# (address randomisation off where the system allows, for one depth each run).
# Unoptimised frames are many times larger: at -O0 the scripts run on a 64 MiB
# stack, as under the sanitizers, less those whose depth is bound by the frame
# stack or a nesting limit (the machine stack binds first), and on the small
# stacks a deep case must end in an error, not in a crash (a signal's status,
# 129 to 192), wherever the limit is reached (start-up itself may reach it).
run_checks() {
  local zav=$1 level=$2 ok=0 fixed=() out rc
  setarch -R true 2>/dev/null && fixed=(setarch -R)
  if [ "$level" = O0 ]; then
    out=$(ulimit -s 65536 && bash "$root/tests/run-scripts.sh" "$zav" "$root/tests/scripts")
    tail -n 1 <<<"$out"
    if grep '^failed: ' <<<"$out" | grep -vE '/(limits/frame-depth|limits/value-depth|preprocessor/deep-expansion)\.zav$'; then
      ok=1
    fi
    for kib in 128 64; do
      out=$(cd "$root/tests/scripts/limits" && ulimit -s $kib && "${fixed[@]}" "$zav" small-stack.zav 2>&1); rc=$?
      if { [ $rc -gt 128 ] && [ $rc -le 192 ]; } || ! grep -q 'still running\|stack overflow' <<<"$out"; then
        echo "[stack ${kib} KiB] limits/small-stack: status $rc"; tail -n 5 <<<"$out"; ok=1
      fi
    done
    return $ok
  fi
  bash "$root/tests/run-scripts.sh" "$zav" "$root/tests/scripts" | tail -n 20 || ok=1
  for kib in 128 64; do
    (ulimit -s $kib && "${fixed[@]}" bash "$root/tests/run-scripts.sh" "$zav" "$root/tests/scripts" limits/small-stack) \
      | sed "s/^/[stack ${kib} KiB] /" | tail -n 20 || ok=1
  done
  return $ok
}

mkdir -p "$out"
results=(); failed=0
for cc in "${compilers[@]}"; do
  for level in "${levels[@]}"; do
    dir="$out/$cc-$level"
    echo "== $cc -$level ($dir)"
    read -ra flags <<<"$(compiler_flags "$cc")"
    mapfile -t lflags < <(level_flags "$level")
    if ! cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" "${lflags[@]}" >"$dir.configure.log" 2>&1; then
      echo "configure failed: see $dir.configure.log"; results+=("$cc -$level: configure failed"); failed=1; continue
    fi
    if ! cmake --build "$dir" -j "$jobs" --target zav >"$dir.build.log" 2>&1; then
      grep -E 'error|FAILED' "$dir.build.log" | head -n 20
      echo "build failed: see $dir.build.log"; results+=("$cc -$level: build failed"); failed=1; continue
    fi
    if run_checks "$dir/zav" "$level"; then
      results+=("$cc -$level: ok")
    else
      results+=("$cc -$level: scripts failed"); failed=1
    fi
  done
done
printf '%s\n' "${results[@]}"
exit $failed
