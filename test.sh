#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer and fuzzing configurations and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset asan -j "$jobs"
ctest --preset fuzz -j "$jobs"
