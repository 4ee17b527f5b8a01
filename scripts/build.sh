#!/usr/bin/env bash
# Configures and builds Corvessa into ./build (Ninja, optimised with debug info):
# the targets named (`scripts/build.sh corvessa` builds the program alone), or
# everything, tests and benchmarks included, when none is named. Says what it
# is doing, a line per stage.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { printf '==> %s\n' "$*"; }
say "Configuring the build in ./build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
what="${*:-everything (the program, its tests and benchmarks)}"
# Every step the targets take; those already built are passed over.
steps=$(ninja -C build -t commands "$@" | wc -l)
say "Building $what: $steps steps on $(nproc) cores (what is already built is skipped)"
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
say "Built $what"
