#!/usr/bin/env bash
# Sets up, builds the module and the host stand-in, and renders the built-in
# demo phrase through the plug-in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build" --target Kestrel_VST3 kestrel-host -j "$jobs"

bundle="$root/build/Kestrel_artefacts/Release/VST3/KESTREL.vst3"
host="$root/build/kestrel-host"
mkdir -p "$root/build/demo"
out="$root/build/demo/kestrel-demo.wav"

"$host" info "$bundle"
"$host" render "$bundle" "$out" --set key=0 --set scale=1 --set retune=0 "$@"
echo "Corrected demo: $out"
