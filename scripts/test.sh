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
#     the exes' second build, this one and the fuzzers' are made in the background, on what the
#     Linux build and the suites leave of the processors, and waited for after the suites;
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

# Three builds are made in the background while the Linux build and its suites run (the exes'
# second build, the sanitizers' and the fuzzers'), each given only the processor time the
# suites leave idle while they wait on servers, Wine and timeouts; one after another after the
# suites they took three minutes. Each runs in a session of its own, whose scheduling group
# (the kernel's autogroup, one a session, which would otherwise get as much as a test's) and
# processes are set to the lowest priority. Its output is shown when it failed.
background=$(mktemp -d "${TMPDIR:-/tmp}/folvane-background.XXXXXX")
# Ended with the command: a build left running would write into folders a next run uses.
trap 'for pid in "$background"/*.pid; do kill -- -"$(cat "$pid" 2>/dev/null)" 2>/dev/null || true; done
      rm -rf "$background"' EXIT
in_background() { # NAME COMMAND...: starts COMMAND; its PID is in $background/NAME.pid
  local name=$1
  shift
  setsid -w bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 "$@"' \
    "$name" "$@" >"$background/$name.out" 2>"$background/$name.log" &
  echo $! >"$background/$name.pid"
}
await() { # NAME: waits for it; its output is shown when it failed
  local pid status=0
  pid=$(cat "$background/$1.pid")
  # Waited for now, so given the priority of the rest of the run again: on a machine other work
  # keeps busy, the lowest would leave it next to nothing. (Raising a process's priority back
  # needs root, which CI has; without, it stays as it was.)
  { echo 0 >"/proc/$pid/autogroup"; } 2>/dev/null || true
  renice -n 0 -g "$pid" >/dev/null 2>&1 || true
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$background/$1.log" "$background/$1.out" >&2
    echo "test.sh: $1, made in the background, ended with $status" >&2
  fi
  return "$status"
}

# Reproducible: the release command, run on a second copy of the sources in another folder, must
# give the same exes (the setup's and the checker's) byte for byte. The copy holds the tracked
# files as they stand here (uncommitted changes too, so the check tests what was just built), and
# no build folder.
stage "the Windows program again, from a copy elsewhere (started in the background)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  second=$background/second
  mkdir "$second"
  snapshot=$(git stash create)
  git archive "${snapshot:-HEAD}" | tar -x -C "$second"
  in_background second env -u FOLVANE_SIGN_CERT -u FOLVANE_SIGN_KEY \
    bash "$second/scripts/release.sh" --exe
else
  echo "Not a git work tree: the reproducibility check of the exes is skipped" >&2
fi
stage "the Linux build"
cmake --preset native -DFOLVANE_WINDOWS_BUILD="$windows_bin" -DFOLVANE_WERROR=ON >/dev/null
cmake --build --preset native -j "$jobs"
stage "the sanitizers' build (started in the background)"
in_background asan bash -c 'cmake --preset asan -DFOLVANE_WERROR=ON >/dev/null &&
                            cmake --build --preset asan -j "$0"' "$jobs"
in_background fuzz bash scripts/fuzz.sh --build
stage "the suites"
ctest --preset native -j "$jobs" --output-on-failure

stage "the Windows program again: the exes compared"
if [ -n "${second:-}" ]; then
  await second
  second_exes=$(tail -n 2 "$background/second.out")
  for second_exe in $second_exes; do
    name=$(basename "$second_exe")
    if ! cmp "$windows_bin/$name" "$second_exe"; then
      echo "Not reproducible: $second_exe differs from $windows_bin/$name" >&2
      exit 1
    fi
    echo "Reproducible: a second build in $second gave the same $name"
  done
  rm -rf "$second"
fi

# The benchmark once, on a few files: every part of bench.py (Wine's included) and the Samba
# server's, in about a minute, so that the documented command cannot break unseen. The fleet's
# part only loads here (--help): its eight servers and two playbook runs cost as much as the rest
# together, and its playbook is the one the Ansible suites above run.
# In the background as the builds above, while the suites under the sanitizers run: its own
# Samba server takes a free port, as theirs do, and no figure of a smoke run is judged.
stage "the benchmark, once on a few files (started in the background)"
in_background bench bash bench/run.sh --smoke

# The unit and Linux end-to-end suites again, built with AddressSanitizer and UBSan: a write past
# a buffer anywhere in the program or the stand-in fails the run.
stage "the sanitizers' build, awaited"
await asan
tail -n 3 "$background/asan.out"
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

stage "the benchmark, awaited"
await bench
tail -n 3 "$background/bench.out"

# A short bounded run of every fuzzer (scripts/fuzz.sh documents the long runs).
stage "the fuzzers"
await fuzz
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
stage "done"
