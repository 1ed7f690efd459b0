"""Writes a zip of the release folder dist/ and its line in dist/SHA256SUMS, for release.sh and
package.sh alike.

The same files give the same archive, byte for byte: entries in the order given, each with the
same time, mode 0644 and no extra fields. The archive and SHA256SUMS are written under a
temporary name and renamed into place, so a reader never sees half of either. SHA256SUMS keeps
the lines of the other archives in dist/ and loses only an older line for this one, so a
release and the driver folders packed beside it are all checked by one `sha256sum -c`.

Run: dist_archive.py DIST ZIP_NAME EPOCH SOURCE=ENTRY...   (prints the archive's path)
"""

import hashlib
import os
import sys
import time
import zipfile

# A zip entry's time cannot be earlier than 1980.
EARLIEST = 315532800


def write_archive(dist, zip_name, epoch, entries):
    """entries: (source path, name in the archive) pairs. Returns the archive's path."""
    os.makedirs(dist, exist_ok=True)
    archive = os.path.join(dist, zip_name)
    stamp = time.gmtime(max(int(epoch), EARLIEST))[:6]
    with zipfile.ZipFile(archive + ".part", "w") as z:
        for source, entry in entries:
            try:
                entry.encode("utf-8")
            except UnicodeEncodeError:
                sys.exit("%r: a file name the zip cannot hold" % entry)
            info = zipfile.ZipInfo(entry, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o644 << 16
            with open(source, "rb") as f:
                z.writestr(info, f.read())
    os.replace(archive + ".part", archive)

    with open(archive, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    sums = os.path.join(dist, "SHA256SUMS")
    lines = []
    if os.path.exists(sums):
        with open(sums, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines()
                     if line.split("  ", 1)[-1].lstrip("*") != zip_name]
    lines.append("%s  %s" % (digest, zip_name))
    with open(sums + ".part", "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(sums + ".part", sums)
    return archive


def main(argv):
    if len(argv) < 4 or not all("=" in pair for pair in argv[3:]):
        sys.exit(__doc__.strip().splitlines()[-1])
    dist, zip_name, epoch = argv[0], argv[1], argv[2]
    entries = [tuple(pair.rsplit("=", 1)) for pair in argv[3:]]  # a source path may hold "="
    print(write_archive(dist, zip_name, epoch, entries))


if __name__ == "__main__":
    main(sys.argv[1:])
