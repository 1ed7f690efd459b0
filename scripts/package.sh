#!/usr/bin/env bash
# Packs a driver folder for shipping: checks it with folvane-check, refuses to pack a folder with
# an error (or, with --strict, with a warning), and writes <folder name>-<version>.zip with the
# folder's driver files (PS*.*), its PPDs, the Release folvane-setup.exe, the list of its models
# (models.csv) and the detection script that carries the list (detect.ps1, from
# scripts/detect.ps1.in), and the zip's line in SHA256SUMS, into dist/ (or FOLVANE_DIST_DIR).
# The zip's path is the last line on stdout.
#
#   bash scripts/package.sh DRIVER_FOLDER [--strict]
#
#   FOLVANE_SETUP_EXE=PATH   pack this exe instead of the one scripts/release.sh --exe builds
#   FOLVANE_CHECK=PATH       use this folvane-check instead of building it in build/
#   FOLVANE_DIST_DIR=PATH    write into this folder instead of dist/ in the source tree (the
#                            release command's too: scripts/dist_archive.py decides for both)
#
# Before anything else, the folder is screened (scripts/package_folder.py): a link, FIFO, socket
# or device among the files the setup would take is refused with exit status 1, one line per
# file. Names are judged by the checker alone (a file or folder name Windows, the zip or
# SHA256SUMS could not hold exactly is its invalid-name error), so the two never differ on one.
#
# The same folder and exe give the same zip, byte for byte: fixed entry times and modes, a
# fixed order (driver files, then PPDs, in the setup's order, then the exe, the list and the
# script).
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
# First of all, so that a FIFO or a link to a device cannot hang the checker.
python3 "$root/scripts/package_folder.py" screen "$folder" || exit 1

version=$(bash "$root/scripts/version.sh") || exit 1

check=${FOLVANE_CHECK:-}
if [ -z "$check" ]; then
  # Asked every time: the build does nothing when folvane-check is up to date.
  [ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" >&2
  cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target folvane-check >&2
  check=$root/build/bin/folvane-check
fi

# One run of the checker: its text report for the reader, its JSON document for the packer.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
"$check" --json-to "$report" "$folder" || status=$?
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

python3 "$root/scripts/package_folder.py" pack "$folder" "$report" "$exe" "$version"
