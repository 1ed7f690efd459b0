"""Writes a zip into the release folder and its line in SHA256SUMS there, for release.sh and
package.sh alike; and decides where that folder is, for both.

The same files give the same archive, byte for byte: entries in the order given, each with the
same time, mode 0644 and no extra fields. The archive and the new SHA256SUMS are both written in
full under temporary names before either is renamed into place, so a reader never sees half of
either, and a failure leaves neither behind. Before anything is placed, both names are checked to
be ones this user may replace (in a shared folder with the sticky bit, mode 1777, only a file's
owner may); should placing SHA256SUMS fail all the same, the archive it would have named is put
back as it was, so an archive never stands beside a line that does not check it. SHA256SUMS is
read as a regular file only (a FIFO would hold the command for ever, /dev/zero fill its memory),
of at most MAX_SUMS bytes, its lines ended by a newline, with or without a carriage return.
SHA256SUMS keeps the lines of the other archives in the folder and loses only an older line for
this one (written as `NAME` or `./NAME`: both check the same file), so a release and the driver folders packed beside it are all checked by one
`sha256sum -c`.

Run: dist_archive.py ZIP_NAME EPOCH SOURCE=ENTRY... | --copy FILE   (prints the path written)
"""

import errno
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

# A line is about 100 bytes: room for a folder of hundreds of thousands of archives.
MAX_SUMS = 64 << 20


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


def names_in(line):
    """The file name a line checks, whether it ends in a newline alone or in a carriage return
    and a newline (written on Windows): sha256sum -c reads both, and a name ending in a
    carriage return of its own is written escaped."""
    return named_in(line[:-1] if line.endswith(b"\r") else line)


def in_folder(name):
    """The name a line checks as the file it opens in the folder: sha256sum -c opens
    `./NAME` (as `sha256sum ./NAME > SHA256SUMS` writes it) as the same file as `NAME`."""
    while name.startswith(b"./"):
        name = name[2:].lstrip(b"/")
    return name


def sums_line(digest, name):
    """The line sha256sum itself writes for name (bytes), newline included."""
    if any(c in name for c in _ESCAPE):
        return (b"\\" + digest.encode("ascii") + b"  " +
                re.sub(rb"[\\\n\r]", lambda m: _ESCAPE[m.group(0)], name) + b"\n")
    return digest.encode("ascii") + b"  " + name + b"\n"


def read_regular(source, limit=None, name=None):
    """The bytes of the file at source, which must be a regular file (it may be reached through a
    link: the release's exe is wherever its build put it). A FIFO or a device is refused instead
    of read: one would wait forever, the other never end. With a limit, a file larger than it is
    refused too. Errors name the file as name, or source."""
    shown = name or source
    descriptor = os.open(source, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(descriptor, "rb") as f:
        mode = os.fstat(descriptor).st_mode
        if stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), shown)
        if not stat.S_ISREG(mode):
            raise OSError("%s: %s, not a regular file" % (shown, _kind(mode)))
        data = f.read() if limit is None else f.read(limit + 1)
        if limit is not None and len(data) > limit:
            raise OSError("%s: larger than the %d MiB a checksum file is read up to"
                          % (shown, limit >> 20))
        return data


def _kind(mode):
    for test, kind in [(stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket")]:
        if test(mode):
            return kind
    return "not a file"


def _check_replaceable(dist, name):
    """Raises OSError, saying why, when this user may not put a new file in place of dist/name:
    found now, before anything is placed. In a folder with the sticky bit (a shared dist folder,
    mode 1777) only the file's owner, the folder's owner or root may."""
    path = os.path.join(dist, name)
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return
    folder = os.stat(dist)
    me = os.geteuid()
    if (folder.st_mode & stat.S_ISVTX and me not in (0, info.st_uid, folder.st_uid)):
        raise OSError("%s belongs to user %d, and in this folder (mode %o, sticky) only its owner "
                      "may replace it" % (path, info.st_uid, stat.S_IMODE(folder.st_mode)))


def _temporary(dist):
    """A new file in dist, hidden and unique, so two commands writing at once do not share one.
    Its name is short: a zip name near the file system's 255 bytes still gets its own.
    Returns (file object, path)."""
    descriptor, path = tempfile.mkstemp(dir=dist, prefix=".folvane-", suffix=".part")
    return os.fdopen(descriptor, "wb"), path


def write_archive(dist, zip_name, epoch, entries, copy=None):
    """entries: (source, name in the archive) pairs, a source being a file's path or the entry's
    bytes themselves; or copy, a file placed as it is under zip_name (the Debian package), its
    line in SHA256SUMS kept alike. Returns the path written."""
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
    written, placed, done = [], [], False
    backup = None
    # SHA256SUMS is read, changed and replaced as one step: another command packing into the
    # same folder at the same time waits here instead of dropping this line.
    lock = None
    try:
        lock = os.open(dist, os.O_RDONLY)
        fcntl.flock(lock, fcntl.LOCK_EX)
        for name in (zip_name, SUMS):
            _check_replaceable(dist, name)
        # Read first: a SHA256SUMS that cannot be read stops the command before any writing.
        lines = []
        if os.path.lexists(sums):
            lines = read_regular(sums, MAX_SUMS, sums).split(b"\n")
            if lines[-1] == b"":
                lines.pop()
        out, path = _temporary(dist)
        written.append(path)
        if copy is not None:
            with out:
                out.write(read_regular(copy))
        else:
            with out, zipfile.ZipFile(out, "w") as z:
                for source, entry in entries:
                    info = zipfile.ZipInfo(entry, date_time=stamp)
                    info.compress_type = zipfile.ZIP_DEFLATED
                    info.create_system = 3
                    info.external_attr = 0o644 << 16
                    z.writestr(info, source if isinstance(source, bytes) else read_regular(source))
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()

        # Split on newlines alone, as sha256sum does: any other line break may sit inside a
        # name, and every other line is kept byte for byte.
        lines = [line + b"\n" for line in lines
                 if names_in(line) is None or in_folder(names_in(line)) != encoded]
        lines.append(sums_line(digest, encoded))
        out, sums_path = _temporary(dist)
        written.append(sums_path)
        with out:
            out.write(b"".join(lines))
        mask = os.umask(0)
        os.umask(mask)
        for path in written:
            os.chmod(path, 0o666 & ~mask)  # as any file the user writes, not mkstemp's 0600

        # The archive this one replaces is kept under a name of its own until SHA256SUMS is in
        # place, so that it can be put back.
        if os.path.lexists(archive):
            out, backup = _temporary(dist)
            out.close()
            written.append(backup)
            os.remove(backup)
            try:
                os.link(archive, backup, follow_symlinks=False)  # the old one stays readable
            except OSError:
                os.replace(archive, backup)
            placed.append(("moved", archive, backup))
        os.replace(written[0], archive)
        placed.append(("new", archive, None))
        os.replace(written[1], sums)
        done = True
        if backup is not None:
            os.remove(backup)
    finally:
        if not done:
            _undo(placed, written)
        if lock is not None:
            os.close(lock)
        if not done and made:
            try:
                os.rmdir(dist)
            except OSError:
                pass
    return archive


def _undo(placed, written):
    """Takes back what a failed write_archive placed, last first, and removes its temporary files.
    A step that fails here is passed over: the error that stopped the write is the one to report,
    not this one."""
    for what, path, kept in reversed(placed):
        try:
            if what == "new":
                os.remove(path)
            else:
                os.replace(kept, path)
        except OSError:
            pass
    for path in written:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def main(argv):
    if len(argv) == 2 and argv[0] == "--copy":
        try:
            print(write_archive(dist_folder(), os.path.basename(argv[1]), 0, [], copy=argv[1]))
        except OSError as error:
            sys.exit("dist_archive: %s" % error)
        return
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
