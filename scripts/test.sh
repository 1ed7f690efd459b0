#!/usr/bin/env bash
# The test command. Installs what is missing (scripts/deps.sh), then:
#  1. cross-builds the Windows program as it ships and the Wine tests' probe (build-release/,
#     where the release command builds it), and builds the Release exes a second time from a
#     copy of the sources elsewhere: the two must be the same;
#  2. builds the Linux program, the tools and the tests (build/) and runs every CTest suite: unit
#     tests on the fake platform, the stand-in's own tests, end-to-end tests on the stand-in, the
#     folder checker and the package command, the store and a private Samba server side by side,
#     the release command, and the Windows program under Wine (the suites start and stop their
#     own Samba server, Xvfb and Wine server);
#  3. builds the unit and Linux end-to-end suites with AddressSanitizer and UBSan (build-asan/)
#     and runs them again, all but the longest Samba tables and the promise's folders;
#  4. runs the benchmark once on a few files (bench/run.sh --smoke): that it runs whole;
#  5. runs each fuzzer for a short while (FUZZ_SECONDS, default 20).
# Every build here treats a compiler warning in the project's own code as an error
# (FOLVANE_WERROR), the Debian package's and the fuzzers' too.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's start, in seconds since the command began: where the time goes.
stage() { echo "== test.sh: $1 (at ${SECONDS} s)"; }

stage "packages"
bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Read by the builds started below this script (the Debian package's through debian/rules, the
# fuzzers'); the builds configured here are given it on their command line, as a folder
# configured before keeps what its cache holds.
export FOLVANE_WERROR=ON
# The Windows program (and the Wine tests' probe), cross-built into build-release/bin/ as the
# release command builds it, so the native build's CTest runs under Wine the exe that is
# shipped, and the release command's own test finds it built rather than building it again.
stage "the Windows program"
cmake --preset release -DFOLVANE_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"
windows_bin=$PWD/build-release/bin

# Reproducible: the release command, run on a second copy of the sources in another folder, must
# give the same exes (the setup's and the checker's) byte for byte. The copy holds the tracked
# files as they stand here (uncommitted changes too, so the check tests what was just built), and
# no build folder.
stage "the Windows program again, from a copy elsewhere"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  second=$(mktemp -d "${TMPDIR:-/tmp}/folvane-second-build.XXXXXX")
  trap 'rm -rf "$second"' EXIT
  snapshot=$(git stash create)
  git archive "${snapshot:-HEAD}" | tar -x -C "$second"
  second_exes=$(env -u FOLVANE_SIGN_CERT -u FOLVANE_SIGN_KEY \
                 bash "$second/scripts/release.sh" --exe | tail -n 2)
  for second_exe in $second_exes; do
    name=$(basename "$second_exe")
    if ! cmp "$windows_bin/$name" "$second_exe"; then
      echo "Not reproducible: $second_exe differs from $windows_bin/$name" >&2
      exit 1
    fi
    echo "Reproducible: a second build in $second gave the same $name"
  done
  rm -rf "$second"
else
  echo "Not a git work tree: the reproducibility check of the exes is skipped" >&2
fi
stage "the Linux build"
cmake --preset native -DFOLVANE_WINDOWS_BUILD="$windows_bin" -DFOLVANE_WERROR=ON >/dev/null
cmake --build --preset native -j "$jobs"
stage "the suites"
ctest --preset native -j "$jobs" --output-on-failure

# The benchmark once, on a few files: every part of bench.py (Wine's included) and the Samba
# server's, in about a minute, so that the documented command cannot break unseen. The fleet's
# part only loads here (--help): its eight servers and two playbook runs cost as much as the rest
# together, and its playbook is the one the Ansible suites above run.
stage "the benchmark, once on a few files"
bash bench/run.sh --smoke

# The unit and Linux end-to-end suites again, built with AddressSanitizer and UBSan: a write past
# a buffer anywhere in the program or the stand-in fails the run.
stage "the sanitizers' build"
cmake --preset asan -DFOLVANE_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
# Under the sanitizers, the Samba suites that drive the channel's own code run again: its
# refusals and the server's (SambaChannelTest, ServerRefusalsTest), its files (FilesTest), the
# logon (LogonTest, SessionRefusalsTest and the small ones), a server killed mid-run, encryption
# on the wire. The rest run once, in the native build: the comparisons with the store and the
# name tables (their parsing and conversions run under the sanitizers in the stand-in's own
# tables, their other half is the store's e2e suites kept here), the settings and IPv6 rows
# (tables of their own there too), the long Samba tables and the promise's generated folders.
# The Ansible collection's suites run the same setup through ansible-playbook, whose own time
# would be paid twice; the package's suites build, install and judge the Release package, the
# same whatever this build; the fleet loop's and the package command's suites test a shell block
# and a Python script over the same setup and checker runs that the suites kept here make.
once='promise\.PromiseTest|check\.PackageTest|ansible\..*|package\..*'
once+='|samba\.(RpcclientWordsTest|RemoteServersTest|ReadmeLoopTest|BothSpoolersTest)'
once+='|samba\.(NamesOnBothSpoolersTest|ServerNamesTest|CredentialsFileTest|SettingsTest|Ipv6Test)'
stage "the suites under the sanitizers"
ctest --preset asan -j "$jobs" --output-on-failure -E "^($once)\$"

# A short bounded run of every fuzzer (scripts/fuzz.sh documents the long runs).
stage "the fuzzers"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
stage "done"
