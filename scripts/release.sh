#!/usr/bin/env bash
# The release: the Windows program, and the Debian package of the Linux tools beside it.
#
#   bash scripts/release.sh              build the Release exes (signed, when a certificate is
#                                        given) and write dist/folvane-setup-<version>-win64.zip
#                                        (folvane-setup.exe, folvane-check.exe, DEPLOYING.txt and
#                                        a SHA256SUMS of the two exes), the Debian package of the
#                                        Linux tools (scripts/deb.sh) and dist/SHA256SUMS, which
#                                        checks both; prints the package's path, the archive's,
#                                        then SHA256SUMS's
#   bash scripts/release.sh --exe        build (and sign) the exes only; the last two lines of
#                                        stdout are the checker's path, then the setup's
#   bash scripts/release.sh --package ARGS...   hand over to scripts/package.sh ARGS...
#
# Environment:
#   FOLVANE_SIGN_CERT            code-signing certificate (PEM or DER, with its chain if any) ┐ both,
#   FOLVANE_SIGN_KEY             its private key (PEM or DER)                                ┘ or none
#   FOLVANE_SIGN_PASSWORD_FILE   a file holding the key's password, when it has one
#   FOLVANE_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping server, so the signature outlives the
#                                certificate
#   FOLVANE_DIST_DIR             where the archive goes (default: dist/ in the source tree); the
#                                package command writes there too
#   SOURCE_DATE_EPOCH            the time stamped on the archive's entries (default: the commit's)
#
# The build's output goes to stderr, so that stdout holds only the paths written.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$scripts")

mode=archive
case "${1:-}" in
  "") ;;
  --exe) mode=exe ;;
  --package) shift; exec bash "$scripts/package.sh" "$@" ;;
  *) echo "usage: bash scripts/release.sh [--exe | --package ARGS...]" >&2; exit 2 ;;
esac

# Braced: bash's && and || bind equally, so "A && B || C && D" would read ((A && B) || C) && D
# and let a certificate without its key through, to fail only after the build.
if { [ -n "${FOLVANE_SIGN_CERT:-}" ] && [ -z "${FOLVANE_SIGN_KEY:-}" ]; } ||
   { [ -z "${FOLVANE_SIGN_CERT:-}" ] && [ -n "${FOLVANE_SIGN_KEY:-}" ]; }; then
  echo "release.sh: FOLVANE_SIGN_CERT and FOLVANE_SIGN_KEY go together; set both to sign, or neither" >&2
  exit 1
fi

# In a subshell: the presets are read from the source tree, and a relative FOLVANE_DIST_DIR is
# taken from where the command was started, as the package command takes it.
(
  cd "$root"
  bash scripts/deps.sh >&2
  cmake --preset release >&2
  cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" >&2
)
build=$root/build-release
exe=$build/bin/folvane-setup.exe
check_exe=$build/bin/folvane-check.exe

if [ -n "${FOLVANE_SIGN_CERT:-}" ]; then
  # The signed copies go beside the build's own exes, never over them: the build would take a
  # signed exe for up to date, and a later unsigned release would ship the old signature.
  mkdir -p "$build/signed"
  sign_one() { # the built exe, its description
    local signed
    signed=$build/signed/$(basename "$1")
    rm -f "$signed"
    local sign=(osslsigncode sign -certs "$FOLVANE_SIGN_CERT" -key "$FOLVANE_SIGN_KEY" -h sha256
                -n "$2")
    [ -n "${FOLVANE_SIGN_PASSWORD_FILE:-}" ] && sign+=(-readpass "$FOLVANE_SIGN_PASSWORD_FILE")
    [ -n "${FOLVANE_SIGN_TIMESTAMP_URL:-}" ] && sign+=(-ts "$FOLVANE_SIGN_TIMESTAMP_URL")
    "${sign[@]}" -in "$1" -out "$signed" >&2
    echo "$signed"
  }
  exe=$(sign_one "$exe" "Folvane(TM) Windows NT(R) Printer Driver Setup")
  check_exe=$(sign_one "$check_exe" "Folvane(TM) Driver Folder Check")
fi

if [ "$mode" = exe ]; then
  echo "$check_exe"
  echo "$exe"
  exit 0
fi

version=$(bash "$scripts/version.sh")
# The entries' time is the commit's, so the same exe gives the same archive.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
# The exes' own checksums travel inside the archive, so that the two files are checked where
# they are unpacked, on the packager's or the administrator's machine.
sums=$build/SHA256SUMS
: >"$sums"
for pair in "$exe=folvane-setup.exe" "$check_exe=folvane-check.exe"; do
  echo "$(sha256sum <"${pair%%=*}" | cut -d' ' -f1)  ${pair#*=}" >>"$sums"
done
# dist_archive.py decides where the archive goes (FOLVANE_DIST_DIR or dist/), for both commands.
archive=$(python3 "$root/scripts/dist_archive.py" "folvane-setup-$version-win64.zip" "$epoch" \
  "$exe=folvane-setup.exe" "$check_exe=folvane-check.exe" "$build/DEPLOYING.txt=DEPLOYING.txt" \
  "$sums=SHA256SUMS")
# The Linux tools' package beside it, with its own line in the same SHA256SUMS.
deb=$(SOURCE_DATE_EPOCH=$epoch bash "$scripts/deb.sh")
python3 "$root/scripts/dist_archive.py" --copy "$deb"
echo "$archive"
echo "$(dirname "$archive")/SHA256SUMS"
