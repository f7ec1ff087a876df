#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs a dedicated server
# on the project's demo game folder. Extra arguments are added to its command line.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  args=(+quit)
fi
exec build/release/tazu +set dedicated 1 +set com_standalone 1 \
  +set fs_basepath "$PWD/build/release/gamedata" +set fs_game kvdemo "${args[@]}"
