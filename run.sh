#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs a dedicated server
# on the project's demo game folder and its level, until Ctrl-C or SIGTERM (either shuts it
# down cleanly). Extra arguments are added to its command line (for example
# "+set net_port 27961" or "+set sv_hostname Mine"); with a "+map" or "+devmap" among them,
# that level is served instead of the demo level.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
args=("$@")
level=(+map arena1)
for arg in "${args[@]}"; do
  case "$arg" in
    +map|+devmap|+spmap|+spdevmap|+quit) level=() ;;
  esac
done
exec build/release/tazu +set dedicated 1 +set com_standalone 1 \
  +set fs_basepath "$PWD/build/release/gamedata" +set fs_game kvdemo "${args[@]}" "${level[@]}"
