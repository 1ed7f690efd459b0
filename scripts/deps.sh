#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing the project. Safe to run
# again: packages already there are not touched, and apt is only asked when one is missing.
#   bash scripts/deps.sh          what building and testing need
#   bash scripts/deps.sh bench    that and what the benchmark needs besides
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev
  libsqlite3-dev sqlite3
  python3
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xdotool
  samba smbclient samba-common-bin libsmbclient-dev
  jq   # the README's loop over print servers reads each run's report (WINSHIM_REPORT) with it
  osslsigncode openssl
  ansible-core ansible-lint
  python3-samba   # the collection reads the print servers through Samba's own Python bindings
  locales
  # The Debian package of the Linux tools (scripts/deb.sh) and its test: Debian's packaging
  # tools, lintian, and man to find the installed pages.
  debhelper dpkg-dev lintian man-db
)
# The benchmark's chart, its time and memory measures, and its count of system calls.
bench_packages=(gnuplot-nox time strace)

for group in "$@"; do
  case "$group" in
    bench) packages+=("${bench_packages[@]}") ;;
    *) echo "deps.sh: unknown group '$group' (known: bench)" >&2; exit 2 ;;
  esac
done

# One query for them all: the release command and its test run this several times.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  grep -Fqx "$p install ok installed" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages and not root: install them with apt-get, then run again." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # Samba's packages would start the system's smbd and nmbd; the tests start a private server of
  # their own and need no system service, so no service may start while installing.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The program's A-Z rule is tested under the Turkish locales, whose C library folds I and i
# otherwise (tests/unit/test_remove_old_drivers.cpp). Made from the locales package's sources,
# only when not there yet.
turkish=(tr_TR.UTF-8:UTF-8 tr_TR.ISO-8859-9:ISO-8859-9)
for entry in "${turkish[@]}"; do
  name=${entry%%:*}
  charset=${entry#*:}
  if ! locale -a 2>/dev/null | grep -qix "$(echo "$name" | sed 's/UTF-8/utf8/; s/ISO-8859-9/iso88599/')"; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "The locale $name is missing and not root: make it with localedef, then run again." >&2
      exit 1
    fi
    echo "Making the locale $name"
    localedef -i tr_TR -f "$charset" "$name"
  fi
done
