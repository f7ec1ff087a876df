#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer and fuzzing configurations and runs every test.
#   TAZU_JOBS   parallel build and test jobs (default: one per core)
#   TAZU_CLANG  the clang that builds the fuzz targets (default clang-14); the clang++ of the
#               same name is used for C++ (clang-15 gives clang++-15)
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=${TAZU_JOBS:-$(nproc)}
clang=${TAZU_CLANG:-clang-14}
name=${clang##*/}
clangxx=${clang%"$name"}${name/clang/clang++}
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
cmake --preset fuzz -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="$clangxx" >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset asan -j "$jobs"
ctest --preset fuzz -j "$jobs"
