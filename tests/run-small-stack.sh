#!/usr/bin/env bash
# The depth-limit scripts on a machine stack of KIB kibibytes. The kernel
# starts the stack up to 8 KiB lower at random, a few levels of recursion on
# 64 KiB, so randomisation is turned off where the system allows it: the
# same depth on every run.
#   tests/run-small-stack.sh KIB path/to/zav tests/scripts
set -u
ulimit -s "$1" || exit 1
fixed=()
if setarch -R true 2>/dev/null; then fixed=(setarch -R); fi
exec "${fixed[@]}" bash "$(dirname "${BASH_SOURCE[0]}")/run-scripts.sh" "$2" "$3" limits/small-stack
