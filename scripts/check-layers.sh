#!/usr/bin/env bash
# Checks the layering rule: a source file includes only headers of its own
# layer and of lower ones. Layers, lowest first:
#   0 runtime/ (with runtime/platform/)
#   1 datatypes/, loader/
#   2 evaluator/
#   3 boot/, console/, library/, view/ (with view/terminal/)
# A lower layer that must reach up offers a callback that the upper one
# registers at start-up. Prints every upward include; fails when there is one.
# One pass: a single grep reads every include line, awk ranks both ends.
# Then the includes within and across layers go round in no circle (below).
#   scripts/check-layers.sh [repository root]
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2
layers_ok=0

grep -rHE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    runtime datatypes loader evaluator boot console library view 2>/dev/null |
LC_ALL=C sort |
awk '
function rank(path,   top) {
    top = path; sub(/\/.*/, "", top)
    if (top == "runtime") return 0
    if (top == "datatypes" || top == "loader") return 1
    if (top == "evaluator") return 2
    if (top == "boot" || top == "console" || top == "library" || top == "view") return 3
    return -1
}
{
    colon = index($0, ":")
    file = substr($0, 1, colon - 1)
    line = substr($0, colon + 1)
    sub(/^[^"]*"/, "", line); sub(/".*/, "", line)
    from = rank(file); to = rank(line)
    if (from >= 0 && to > from) { print "upward include: " file " -> " line; bad = 1 }
}
END {
    if (bad) exit 1
    print "layers: no upward include"
}' || layers_ok=1

# No circle among the includes: no file reaches itself through them, no
# source file (.cpp) is included, and no header declares ahead a type that a
# header including it defines (a circle the forward declaration hides: what
# uses the type is declared with it, in the header that defines it).
grep -rHE --include='*.h' --include='*.cpp' \
    '^[[:space:]]*(#[[:space:]]*include[[:space:]]*"|(struct|class)[[:space:]]+[A-Za-z_][A-Za-z_0-9]*[[:space:]]*(;|final|:[^:]|\{|$))' \
    runtime datatypes loader evaluator boot console library view 2>/dev/null |
LC_ALL=C sort |
awk '
{
    colon = index($0, ":")
    file = substr($0, 1, colon - 1)
    line = substr($0, colon + 1)
    if (line ~ /^[[:space:]]*#/) {
        sub(/^[^"]*"/, "", line); sub(/".*/, "", line)
        if (line ~ /\.cpp$/) { print "source file included: " file " -> " line; bad = 1 }
        if (!((file, line) in edge)) { edge[file, line] = 1; out[file] = out[file] " " line }
        next
    }
    if (file !~ /\.h$/) next
    sub(/^[[:space:]]*(struct|class)[[:space:]]+/, "", line)
    name = line; sub(/[^A-Za-z_0-9].*/, "", name)
    if (substr(line, length(name) + 1) ~ /^[[:space:]]*;/) ahead[file, name] = 1
    else if (!(name in home)) home[name] = file
}
# reach[a, b]: a includes b, directly or through other headers.
function walk(from, at,   n, i, next_) {
    n = split(out[at], next_, " ")
    for (i = 1; i <= n; i++) {
        if ((from, next_[i]) in reach) continue
        reach[from, next_[i]] = 1
        walk(from, next_[i])
    }
}
END {
    for (f in out) walk(f, f)
    for (k in reach) {
        split(k, p, SUBSEP)
        if (p[1] == p[2]) { print "include circle through " p[1]; bad = 1 }
    }
    for (k in ahead) {
        split(k, p, SUBSEP)
        h = home[p[2]]
        if (h != "" && h != p[1] && ((h, p[1]) in reach)) {
            print "include circle: " p[1] " declares " p[2] " ahead, defined in " h ", which includes it"
            bad = 1
        }
    }
    if (bad) exit 1
    print "includes: no circle"
}' || layers_ok=1
exit $layers_ok
