#!/usr/bin/env bash
# Prints the project's one version number, from project(folvane VERSION x.y.z) in CMakeLists.txt:
# the package and release commands name their archives with it, and the exe carries it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
version=$(sed -n 's/^project(folvane VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)
if [ -z "$version" ]; then
  echo "version.sh: no 'project(folvane VERSION x.y.z' line in $root/CMakeLists.txt" >&2
  exit 1
fi
echo "$version"
