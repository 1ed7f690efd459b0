#!/usr/bin/env bash
# The main job, on Linux: installs what is missing, builds, lays out an example driver folder
# from samples/ with the built program beside the files, runs the setup there on the stand-in
# machine (WINSHIM_ROOT, by default ${XDG_STATE_HOME:-$HOME/.local/state}/winshim), then says what
# happened and lists the registered drivers.
#
# The confirmation box appears on the terminal: Enter for OK, Escape or c for Cancel. With no
# terminal the box is written to stderr and counts as not shown, which the program takes as
# Cancel: nothing changes and the script ends without waiting for anyone.
#
# The first run installs what is missing and builds the two programs it runs (32 s on the 2-core
# development machine); a later run builds only what changed and does not configure again. The driver folder is kept (build/demo/,
# or FOLVANE_DEMO_FOLDER), laid out anew each run. FOLVANE_DEMO_BIN names a folder holding
# folvane-setup and spoolctl already built: then nothing is installed or built. Relative paths
# in either are taken from the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${FOLVANE_DEMO_BIN:-}
if [ -z "$bin" ]; then
  bash scripts/deps.sh
  echo "Building folvane-setup and spoolctl (the first time about half a minute on 2 cores)."
  # cmake --build configures again by itself when a CMakeLists.txt changed.
  if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset native
  fi
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake --build --preset native -j "$jobs" --target folvane-setup spoolctl
  bin=build/bin
fi

folder=${FOLVANE_DEMO_FOLDER:-build/demo}
rm -rf "$folder"
mkdir -p "$folder"
cp samples/PSCRIPT.DLL samples/PSCRPTUI.DLL samples/*.PPD "$folder/"
# The program finds its driver files beside its own real path: a hard link or a copy, never a
# symbolic link (that would resolve to the build's folder).
ln "$bin/folvane-setup" "$folder/folvane-setup" 2>/dev/null ||
  cp "$bin/folvane-setup" "$folder/folvane-setup"

echo
echo "Driver folder (kept, laid out anew each run): $folder"
ls -l "$folder"
echo "Driver directory of the stand-in machine: $("$bin/spoolctl" dir)"

# The boxes the run shows, read back to say what happened: the exit status is 0 in every outcome.
boxes=$(mktemp "${TMPDIR:-/tmp}/folvane-demo-boxes.XXXXXX")
trap 'rm -f "$boxes"' EXIT
WINSHIM_BOXLOG=$boxes "$folder/folvane-setup" "$@"
echo
if grep -q $'\tSetup failed!$' "$boxes"; then
  echo "Setup failed: the boxes above say why; what was done before the failure stays."
elif [ "$(wc -l <"$boxes")" -eq 1 ] && grep -q $'^0x1021\t' "$boxes"; then
  # The confirmation alone: Cancel, or a box that could not be shown.
  echo "Cancelled: nothing changed."
  exit 0
else
  echo "Setup completed."
fi
echo
echo "Registered drivers (spoolctl list):"
"$bin/spoolctl" list
