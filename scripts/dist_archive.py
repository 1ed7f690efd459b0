"""Writes a zip into the release folder and its line in SHA256SUMS there, for release.sh and
package.sh alike; and decides where that folder is, for both.

The same files give the same archive, byte for byte: entries in the order given, each with the
same time, mode 0644 and no extra fields. The archive and the new SHA256SUMS are both written in
full under temporary names before either is renamed into place, so a reader never sees half of
either, a failure leaves neither behind, and a new archive never stands beside its old line.
SHA256SUMS keeps the lines of the other archives in the folder and loses only an older line for
this one, so a release and the driver folders packed beside it are all checked by one
`sha256sum -c`.

Run: dist_archive.py ZIP_NAME EPOCH SOURCE=ENTRY...   (prints the archive's path)
"""

import fcntl
import hashlib
import os
import re
import stat
import sys
import tempfile
import time
import zipfile

# A zip entry's time cannot be earlier than 1980.
EARLIEST = 315532800

SUMS = "SHA256SUMS"


def dist_folder():
    """The one folder both commands write into: FOLVANE_DIST_DIR, or dist/ in the source tree
    this script belongs to. A relative FOLVANE_DIST_DIR is taken from where the command was
    started."""
    chosen = os.environ.get("FOLVANE_DIST_DIR", "")
    if not chosen:
        chosen = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dist")
    return os.path.abspath(chosen)


# sha256sum's own line: "HASH  NAME" (text mode) or "HASH *NAME" (binary mode), or with --tag
# "SHA256 (NAME) = HASH". A name holding a newline, a carriage return or a backslash is written
# with those escaped and the whole line begins with a backslash. Names are bytes: sha256sum
# writes whatever bytes the file system gave it, UTF-8 or not.
_PLAIN = re.compile(rb"\A[0-9a-fA-F]{64} [ *](.*)\Z", re.S)
_TAGGED = re.compile(rb"\ASHA256 \((.*)\) = [0-9a-fA-F]{64}\Z", re.S)
_ESCAPE = {b"\\": b"\\\\", b"\n": b"\\n", b"\r": b"\\r"}
_UNESCAPE = {v: k for k, v in _ESCAPE.items()}


def named_in(line):
    """The file name a SHA256SUMS line (bytes, without its newline) checks, or None for a line
    that is none of sha256sum's."""
    escaped = line.startswith(b"\\")
    if escaped:
        line = line[1:]
    match = _PLAIN.match(line) or _TAGGED.match(line)
    if match is None:
        return None
    name = match.group(1)
    if escaped:
        name = re.sub(rb"\\[\\nr]", lambda m: _UNESCAPE[m.group(0)], name)
    return name


def sums_line(digest, name):
    """The line sha256sum itself writes for name (bytes), newline included."""
    if any(c in name for c in _ESCAPE):
        return (b"\\" + digest.encode("ascii") + b"  " +
                re.sub(rb"[\\\n\r]", lambda m: _ESCAPE[m.group(0)], name) + b"\n")
    return digest.encode("ascii") + b"  " + name + b"\n"


def read_regular(source):
    """The bytes of the file at source, which must be a regular file (it may be reached through a
    link: the release's exe is wherever its build put it). A FIFO or a device is refused instead
    of read: one would wait forever, the other never end."""
    descriptor = os.open(source, os.O_RDONLY | os.O_NONBLOCK)
    with os.fdopen(descriptor, "rb") as f:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise OSError("%s: not a regular file" % source)
        return f.read()


def _temporary(dist):
    """A new file in dist, hidden and unique, so two commands writing at once do not share one.
    Its name is short: a zip name near the file system's 255 bytes still gets its own.
    Returns (file object, path)."""
    descriptor, path = tempfile.mkstemp(dir=dist, prefix=".folvane-", suffix=".part")
    return os.fdopen(descriptor, "wb"), path


def write_archive(dist, zip_name, epoch, entries):
    """entries: (source path, name in the archive) pairs. Returns the archive's path."""
    try:
        encoded = zip_name.encode("utf-8")
        for _, entry in entries:
            entry.encode("utf-8")
    except UnicodeEncodeError:
        sys.exit("dist_archive: %r: a name the zip and %s cannot hold" % (zip_name, SUMS))
    made = not os.path.isdir(dist)
    os.makedirs(dist, exist_ok=True)
    archive = os.path.join(dist, zip_name)
    sums = os.path.join(dist, SUMS)
    stamp = time.gmtime(max(int(epoch), EARLIEST))[:6]
    written, done = [], False
    # SHA256SUMS is read, changed and replaced as one step: another command packing into the
    # same folder at the same time waits here instead of dropping this line.
    lock = None
    try:
        lock = os.open(dist, os.O_RDONLY)
        fcntl.flock(lock, fcntl.LOCK_EX)
        out, path = _temporary(dist)
        written.append(path)
        with out, zipfile.ZipFile(out, "w") as z:
            for source, entry in entries:
                info = zipfile.ZipInfo(entry, date_time=stamp)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3
                info.external_attr = 0o644 << 16
                z.writestr(info, read_regular(source))
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()

        # Split on newlines alone, as sha256sum does: any other line break may sit inside a
        # name, and every other line is kept byte for byte.
        lines = []
        if os.path.lexists(sums):
            with open(sums, "rb") as f:
                lines = f.read().split(b"\n")
            if lines[-1] == b"":
                lines.pop()
            lines = [line + b"\n" for line in lines if named_in(line) != encoded]
        lines.append(sums_line(digest, encoded))
        out, sums_path = _temporary(dist)
        written.append(sums_path)
        with out:
            out.write(b"".join(lines))
        mask = os.umask(0)
        os.umask(mask)
        for path in written:
            os.chmod(path, 0o666 & ~mask)  # as any file the user writes, not mkstemp's 0600

        os.replace(written[0], archive)
        os.replace(written[1], sums)
        done = True
    finally:
        if not done:
            for path in written:
                os.remove(path)
        if lock is not None:
            os.close(lock)
        if not done and made:
            try:
                os.rmdir(dist)
            except OSError:
                pass
    return archive


def main(argv):
    if len(argv) < 3 or not all("=" in pair for pair in argv[2:]):
        sys.exit(__doc__.strip().splitlines()[-1])
    zip_name, epoch = argv[0], argv[1]
    entries = [tuple(pair.rsplit("=", 1)) for pair in argv[2:]]  # a source path may hold "="
    try:
        print(write_archive(dist_folder(), zip_name, epoch, entries))
    except OSError as error:
        sys.exit("dist_archive: %s" % error)


if __name__ == "__main__":
    main(sys.argv[1:])
