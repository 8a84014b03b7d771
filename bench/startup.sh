#!/usr/bin/env bash
# Start-up time: the whole process of `zav` on an empty script beside python3
# and Lua starting and doing nothing (median of several runs); the peak resident
# memory of a one-line program in each; and the size of the embedded boot image.
#   bench/startup.sh build
set -euo pipefail
build="${1:-build}"
empty="${TMPDIR:-/tmp}/zav_startup_empty.zav"
one_line="${TMPDIR:-/tmp}/zav_startup_print.zav"
printf 'Zav []\n' > "$empty"
printf 'Zav [] print 1\n' > "$one_line"
/usr/bin/python3 - "$build/zav" "$empty" "$one_line" <<'PY'
import resource, shutil, statistics, subprocess, sys, time
zav, empty, one_line = sys.argv[1], sys.argv[2], sys.argv[3]
runs = 31
# Wall time and processor time (user + system) of the child, each a median:
# the processor time stays meaningful when the machine is busy.
def median_ms(cmd):
    wall, cpu = [], []
    for _ in range(runs):
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        wall.append(time.perf_counter() - t0)
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append(r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime)
    return statistics.median(wall) * 1e3, statistics.median(cpu) * 1e3
rows = [("zav (empty script)", [zav, empty]), ("python3 -c pass", ["/usr/bin/python3", "-c", "pass"])]
if shutil.which("lua5.4"):
    rows.append(("lua5.4 -e ''", ["lua5.4", "-e", ""]))
results = {name: median_ms(cmd) for name, cmd in rows}
print("Start-up, whole process, median of %d runs:   wall ms   processor ms" % runs)
for name, (wall, cpu) in results.items():
    print("  %-40s %8.2f %10.2f" % (name, wall, cpu))
z, p = results["zav (empty script)"], results["python3 -c pass"]
print("  %-40s %8.2f %10.2f   (goal: under 5 ms, at most 0.5)" % ("zav / python3", z[0] / p[0], z[1] / p[1]))
if "lua5.4 -e ''" in results:
    l = results["lua5.4 -e ''"]
    print("  %-40s %8.2f %10.2f" % ("zav / lua5.4", z[0] / l[0], z[1] / l[1]))

# Peak resident memory of one process, the median of a few runs. /usr/bin/time
# reports it: a child of this python would count the python it was forked from.
def peak_mb(cmd):
    peaks = []
    for _ in range(5):
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=False)
        peaks.append(int(r.stderr.split()[-1]) / 1024)
    return statistics.median(peaks)
rows = [("zav: Zav [] print 1", [zav, one_line]), ("python3 -c 'print(1)'", ["/usr/bin/python3", "-c", "print(1)"])]
if shutil.which("lua5.4"):
    rows.append(("lua5.4 -e 'print(1)'", ["lua5.4", "-e", "print(1)"]))
peaks = {name: peak_mb(cmd) for name, cmd in rows}
print("Peak resident memory of a one-line program:   MB")
for name, mb in peaks.items():
    print("  %-40s %8.1f" % (name, mb))
zm = peaks["zav: Zav [] print 1"]
print("  %-40s %8.2f" % ("zav / python3", zm / peaks["python3 -c 'print(1)'"]))
if "lua5.4 -e 'print(1)'" in peaks:
    print("  %-40s %8.2f" % ("zav / lua5.4", zm / peaks["lua5.4 -e 'print(1)'"]))
PY
image="$build/boot_image.bin"
if [ -f "$image" ]; then
  echo "Boot image: $(stat -c %s "$image") bytes"
fi
rm -f "$empty" "$one_line"
