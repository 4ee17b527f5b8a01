#!/usr/bin/env bash
# Installs what is missing, builds the program alone and starts it (./test.sh
# builds the tests and benchmarks). Says what it is doing, a line per stage.
set -euo pipefail
cd "$(dirname "$0")"
say() { printf '==> %s\n' "$*"; }
say "Checking the packages Corvessa needs (installing any that are missing)"
scripts/install-deps.sh
scripts/build.sh corvessa
say "Starting Corvessa"
exec build/Recorder/corvessa "$@"
