#!/usr/bin/env bash
# The Debian package of the Linux tools (debian/ says what it holds and how it is built).
#
#   bash scripts/deb.sh [FOLDER]   builds folvane_<version>_<arch>.deb from a clean copy of this
#                                  tree in FOLDER (default: build-deb/ in the tree), writes it
#                                  there and prints its path on stdout
#
# The copy (FOLDER/folvane-<version>/, made afresh each time) holds the tracked files as they
# stand here, uncommitted changes too, or, outside a git work tree, every file but the build
# folders, dist/ and .git: nothing else of this tree reaches the package. dpkg-buildflags maps
# the copy's path out of the programs, so the same tree gives the same bytes in any FOLDER; and
# as the path of one FOLDER stays the same, ccache (used when installed) finds the objects of the
# last build. Two commands building in one FOLDER take turns. A FOLDER that holds the package of
# the same files and date already (its .built-from says so) gives that package without a build.
#
# Environment:
#   SOURCE_DATE_EPOCH   the changelog's date and every file's time in the package (default: the
#                       commit's time, as the Windows archive's)
#   FOLVANE_WERROR      ON: a compiler warning in the project's code fails the build (the test
#                       command sets it; debian/rules passes it to CMake)
#
# The build's output goes to stderr.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$scripts")
folder=${1:-$root/build-deb}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)

version=$(bash "$scripts/version.sh")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}

exec 9>"$folder/.lock"
flock 9

source=$folder/folvane-$version
stamp=$folder/.built-from
built=""
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  snapshot=$(git -C "$root" stash create)
  # The files the package is made of (their tree, whatever the commit) and its date: a package
  # this folder holds from the same is the one a new build would give, byte for byte, so it is
  # given again rather than built again (the release command and the package's tests ask for
  # it several times in one run).
  # Whether the build was held to its warnings (FOLVANE_WERROR) is part of what it was built
  # from: a package built without is not given to a build that asks for it.
  built="$(git -C "$root" rev-parse "${snapshot:-HEAD}^{tree}") $epoch $version ${FOLVANE_WERROR:-OFF}"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$built" ] &&
     ls "$folder"/folvane_"$version"_*.deb >/dev/null 2>&1; then
    ls "$folder"/folvane_"$version"_*.deb
    exit 0
  fi
fi
rm -rf "$source" "$folder"/folvane_"$version"_* "$stamp"
mkdir "$source"
if [ -n "$built" ]; then
  git -C "$root" archive "${snapshot:-HEAD}" | tar -x -C "$source"
else
  tar -C "$root" --exclude='./build*' --exclude=./dist --exclude=./.git -cf - . | tar -x -C "$source"
fi

# The version is CMakeLists.txt's, the one the Windows archive is named with: the changelog is
# written here rather than kept beside it, so that a release changes one number.
maintainer=$(sed -n 's/^Maintainer: *//p' "$source/debian/control")
cat >"$source/debian/changelog" <<CHANGELOG
folvane ($version) unstable; urgency=medium

  * Folvane $version, the Linux build: released with folvane-setup-$version-win64.zip.

 -- $maintainer  $(LC_ALL=C date -u -R -d "@$epoch")
CHANGELOG

if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  # Named here: debhelper gives the build a HOME of its own, where ccache would start a new,
  # empty cache each time.
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
fi
(cd "$source" && SOURCE_DATE_EPOCH=$epoch \
   dpkg-buildpackage --build=binary --no-sign -J"$(nproc 2>/dev/null || echo 2)" >&2)
rm -rf "$source"
[ -z "$built" ] || echo "$built" >"$stamp"
ls "$folder"/folvane_"$version"_*.deb
