#!/usr/bin/env bash
# Packs a driver folder for shipping: checks it with folvane-check, refuses to pack a folder with
# an error (or, with --strict, with a warning), and writes dist/<folder name>-<version>.zip with
# the folder's driver files (PS*.*), its PPDs and the Release folvane-setup.exe, and the zip's
# line in dist/SHA256SUMS. The zip's path is the last line on stdout.
#
#   bash scripts/package.sh DRIVER_FOLDER [--strict]
#
#   FOLVANE_SETUP_EXE=PATH   pack this exe instead of the one scripts/release.sh --exe builds
#   FOLVANE_CHECK=PATH       use this folvane-check instead of building it in build/
#
# The same folder and exe give the same zip, byte for byte: fixed entry times and modes, a
# fixed order (driver files, then PPDs, in the setup's order, then the exe).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { echo "usage: bash scripts/package.sh DRIVER_FOLDER [--strict]" >&2; exit 2; }
fail() { echo "package: $*" >&2; exit 1; }

folder="" strict=0
for argument in "$@"; do
  case "$argument" in
    --strict) strict=1 ;;
    -*) usage ;;
    *) [ -z "$folder" ] || usage; folder=$argument ;;
  esac
done
[ -n "$folder" ] || usage
[ -d "$folder" ] || fail "$folder: not a folder"

version=$(sed -n 's/^project(folvane VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)
[ -n "$version" ] || fail "no 'project(folvane VERSION x.y.z' line in $root/CMakeLists.txt"

check=${FOLVANE_CHECK:-}
if [ -z "$check" ]; then
  # Asked every time: the build does nothing when folvane-check is up to date.
  [ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" >&2
  cmake --build "$root/build" -j2 --target folvane-check >&2
  check=$root/build/bin/folvane-check
fi

status=0
"$check" "$folder" || status=$?
case $status in
  0) ;;
  1) [ "$strict" = 0 ] || fail "refusing to pack $folder: it has warnings (above) and --strict is given"
     echo "package: packing $folder in spite of the warnings above" >&2 ;;
  2) fail "refusing to pack $folder: it has errors (above)" ;;
  *) fail "folvane-check ended with status $status" ;;
esac

exe=${FOLVANE_SETUP_EXE:-}
if [ -z "$exe" ]; then
  [ -f "$root/scripts/release.sh" ] ||
    fail "scripts/release.sh is missing: set FOLVANE_SETUP_EXE to the folvane-setup.exe to pack"
  exe=$(bash "$root/scripts/release.sh" --exe | tail -n 1)
fi
[ -f "$exe" ] || fail "$exe: no such file (the folvane-setup.exe to pack)"

name=$(basename "$(cd "$folder" && pwd -P)")
mkdir -p "$root/dist"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$check" --json "$folder" >"$report" || [ $? -le 2 ]

python3 - "$report" "$exe" "$root/dist" "$name-$version" "$root/scripts" <<'PYTHON'
import json, os, sys

report_path, exe, dist, stem, scripts = sys.argv[1:]
with open(report_path, encoding="ascii") as f:
    report = json.load(f)

def native(path):
    """The checker writes each byte of a path as the character of the same number."""
    return os.fsdecode(path.encode("latin-1"))

files = []
for path in report["driver_files"] + [ppd["file"] for ppd in report["ppds"]]:
    if native(path) not in files:  # a PPD named PS*.PPD is in both lists
        files.append(native(path))
entries = [(path, os.path.basename(path)) for path in files] + [(exe, "folvane-setup.exe")]

sys.path.insert(0, scripts)
from dist_archive import write_archive  # noqa: E402

print(write_archive(dist, stem + ".zip", 0, [(source, stem + "/" + entry) for source, entry in entries]))
PYTHON
