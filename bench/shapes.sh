#!/usr/bin/env bash
# Does zav's speed depend on how a program is written? Each folder of bench/shapes
# holds one algorithm: best.zav in its most direct form, and beside it the same
# algorithm written other ways a user might write it (redundant parens, locals,
# if and return, either with an empty block, case, a long loop body...). Every
# form must print what best.zav prints.
#   bench/shapes.sh BUILD [ALGORITHM...]   (no ALGORITHM: every folder)
# Prints, per algorithm, each form's processor time (user + system, the best of
# ZAV_BENCH_RUNS runs, default 3) and its ratio to best.zav's, flagging ratios
# over 1.5. Processor time rather than wall time: it stays meaningful when the
# machine is busy. A form that fails or prints another line makes the run fail;
# a slow form is only flagged.
set -euo pipefail
build="${1:-build}"
shift || true
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -x "$build/zav" ]; then
  echo "shapes.sh: no $build/zav; build it first" >&2
  exit 1
fi
/usr/bin/python3 - "$build/zav" "$here/shapes" "${ZAV_BENCH_RUNS:-3}" "${ZAV_BENCH_TIMEOUT:-300}" "$@" <<'PY'
import os, resource, subprocess, sys, time

zav, root, runs, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
names = sys.argv[5:] or sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)))
flag_above = 1.5

# Best processor and wall seconds of `runs` runs, and the output of the last.
def measure(script):
    best_cpu = best_wall = None
    for _ in range(runs):
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        try:
            p = subprocess.run([zav, script], stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=limit)
        except subprocess.TimeoutExpired:
            return None, None, "did not finish within %gs" % limit
        wall = time.perf_counter() - t0
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime
        if p.returncode != 0:
            lines = (p.stdout + p.stderr).strip().splitlines()
            return None, None, "exit %d: %s" % (p.returncode, lines[0] if lines else "")
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
        best_wall = wall if best_wall is None else min(best_wall, wall)
    return best_cpu, best_wall, p.stdout.strip()

failed = False
print("Source shapes: processor seconds, best of %d runs, and the ratio to each algorithm's best form" % runs)
fmt = "  %-14s %9s %9s %8s  %s"
row = lambda *cells: print((fmt % cells).rstrip())
for name in names:
    folder = os.path.join(root, name)
    forms = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".zav") and f != "best.zav")
    print(name)
    row("form", "cpu s", "wall s", "ratio", "")
    base_cpu, base_wall, expected = measure(os.path.join(folder, "best.zav"))
    if base_cpu is None:
        row("best", "-", "-", "-", "failed: " + expected)
        failed = True
        continue
    row("best", "%.3f" % base_cpu, "%.3f" % base_wall, "1.00", expected)
    for form in forms:
        cpu, wall, out = measure(os.path.join(folder, form + ".zav"))
        if cpu is None:
            row(form, "-", "-", "-", "failed: " + out)
            failed = True
        elif out != expected:
            row(form, "%.3f" % cpu, "%.3f" % wall, "-", "wrong: printed '%s'" % out)
            failed = True
        else:
            ratio = cpu / base_cpu if base_cpu > 0 else float("inf")
            note = "<-- over %.1f" % flag_above if ratio > flag_above else ""
            row(form, "%.3f" % cpu, "%.3f" % wall, "%.2f" % ratio, note)
sys.exit(1 if failed else 0)
PY
