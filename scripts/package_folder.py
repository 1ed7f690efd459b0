"""The package command's two steps in Python (scripts/package.sh runs them).

    package_folder.py screen FOLDER
        Before anything else runs: refuses (exit status 1, one line per file on stderr) a folder
        whose files the package could not ship as they are. Only the folder's own regular files
        are packed: a link would pack whatever it leads to, outside the folder too, and a FIFO
        or a device would hang the checker and the packer or never end. Names are the checker's
        to judge (folvane-check's invalid-name): the package command refuses a folder it finds
        an error in, so a name a Windows user could not get back exactly from the zip is refused
        by the same rule that the checker reports.

    package_folder.py pack FOLDER REPORT EXE VERSION
        Screens again, then writes <folder name>-<VERSION>.zip with the files folvane-check's
        JSON report (REPORT) lists, in its order, EXE as folvane-setup.exe, the list of its
        models (models.csv) and the detection script that holds it (detect.ps1), and its line in
        SHA256SUMS, into the folder dist_archive.py chooses. Prints the zip's path.
"""

import base64
import csv
import hashlib
import io
import json
import os
import stat
import sys

from dist_archive import dist_folder, read_regular, write_archive

# Letter case folds for A-Z alone, as the setup's searches fold it.
_UPPER = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")

KINDS = [(stat.S_ISLNK, "a symbolic link"), (stat.S_ISFIFO, "a FIFO"),
         (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a character device"),
         (stat.S_ISBLK, "a block device"), (stat.S_ISDIR, "a folder")]


def shown(path):
    """A path as folvane-check's text report writes it: UTF-8, a control character (C0, DEL,
    C1) as \\xNN of its number and a byte that is not UTF-8 as \\xNN of the byte, so that no
    name can move the terminal's cursor or hide in a line of its own."""
    text = os.fsencode(path).decode("utf-8", "surrogateescape")
    return "".join("\\x%02X" % (ord(c) & 0xFF) if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F
                   or 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def taken_by_setup(folder, name):
    """True when the setup's searches (PS*.* and *.PPD, A-Z case folded) take this entry: any
    that is not a folder, reached through a link or not."""
    upper = name.translate(_UPPER)
    if not (upper.startswith("PS") or upper.endswith(".PPD")):
        return False
    try:
        return not stat.S_ISDIR(os.stat(os.path.join(folder, name)).st_mode)
    except OSError:
        return True  # a link to nothing: the setup finds it and fails to copy it


def screen(folder, names=()):
    """The lines that refuse the folder: each file the setup takes (and each of names besides)
    that is not a regular file. Names are not judged here: the checker judges them (an
    invalid-name error), and the package command refuses a folder the checker finds an error in,
    so that the checker and the packer cannot come to differ on a name."""
    problems = []
    try:
        listed = sorted(os.listdir(folder))
    except OSError as error:
        return ["%s: cannot be listed: %s" % (shown(folder), error.strerror)]
    entries = [name for name in listed if taken_by_setup(folder, name)]
    entries += [name for name in names if name not in entries]
    for name in entries:
        path = os.path.join(folder, name)
        try:
            mode = os.lstat(path).st_mode
        except OSError as error:
            problems.append("%s: %s" % (shown(path), error.strerror))
            continue
        for test, kind in KINDS:
            if test(mode):
                to = " (to %s)" % shown(os.readlink(path)) if stat.S_ISLNK(mode) else ""
                problems.append("%s: %s%s: the package takes regular files only"
                                % (shown(path), kind, to))
    return problems


def refuse_if_any(folder, problems):
    if problems:
        for line in problems:
            print("package: " + line, file=sys.stderr)
        sys.exit("package: refusing to pack %s: nothing was written" % shown(folder))


def native(path):
    """A path of the checker's document as this system names it: the document is UTF-8, and a
    byte of a name that is not UTF-8 comes as U+DC80-U+DCFF (Python's surrogateescape)."""
    return os.fsdecode(path.encode("utf-8", "surrogateescape"))


# The models' list and the detection script that carries it, beside the setup in the zip. Neither
# name begins with PS or ends in .PPD, so the setup's searches pass both over.
MODELS = "models.csv"
DETECT = "detect.ps1"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "detect.ps1.in")


def models_csv(models):
    """models.csv: a header, then one line per (driver name, PPD file name, SHA-256 in lower-case
    hex). UTF-8 with a byte order mark, every field quoted, CR LF: Windows PowerShell 5.1's
    Import-Csv and Excel read the BOM and take the file as UTF-8, so a driver name (the PPD's
    Windows-1252 bytes, as Windows shows them in Unicode: 0x80 is the euro sign) comes back
    exactly; without it both would read the machine's ANSI code page. Quoting every field keeps a
    comma or a quote in a name in its field, and no line can open with the # that Import-Csv
    takes for a type line."""
    text = io.StringIO()
    writer = csv.writer(text, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    writer.writerow(["Driver", "PPD", "SHA256"])
    writer.writerows(models)
    return text.getvalue().encode("utf-8-sig")


def ascii_shown(text):
    """text for a comment of the script, which holds ASCII alone: any other character, or a
    control character, as <U+XXXX>."""
    return "".join(c if " " <= c <= "~" else "<U+%04X>" % ord(c) for c in text)


def detect_ps1(package, models, listed):
    """The detection script for this package: the template with the package's name, the models
    for the reader, and listed (models.csv's bytes) in base64, in lines of 76 characters, which
    .NET's base64 reader joins again."""
    with open(TEMPLATE, encoding="ascii") as f:
        template = f.read()
    encoded = base64.b64encode(listed).decode("ascii")
    readable = ["#   %s  %s" % (ascii_shown(ppd), ascii_shown(name)) for name, ppd, _ in models]
    script = (template.replace("@PACKAGE@", ascii_shown(package))
              .replace("@READABLE@", "\n".join(readable))
              .replace("@MODELS@", "\n".join(encoded[i:i + 76]
                                             for i in range(0, len(encoded), 76))))
    # CR LF, as a script written on Windows: Notepad and the upload dialogs show it whole.
    return script.replace("\n", "\r\n").encode("ascii")


def pack(folder, report_path, exe, version):
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    files = []
    for path in report["driver_files"] + [ppd["file"] for ppd in report["ppds"]]:
        if native(path) not in files:  # a PPD named PS*.PPD is in both lists
            files.append(native(path))
    # The folder may have changed since the first screening; what is packed is screened now.
    refuse_if_any(folder, screen(folder, [os.path.basename(path) for path in files]))
    stem = "%s-%s" % (os.path.basename(os.path.realpath(folder)), version)
    try:
        # Each file is read once: the hash in the list is of the very bytes the zip holds.
        contents = {path: read_regular(path) for path in files}
    except OSError as error:
        sys.exit("package: %s; nothing was written" % error)
    models = []
    for ppd in report["ppds"]:
        if ppd["name"] is None:
            sys.exit("package: %s: no driver name in the checker's report; nothing was written"
                     % shown(native(ppd["file"])))
        path = native(ppd["file"])
        models.append((ppd["name"], os.path.basename(path),
                       hashlib.sha256(contents[path]).hexdigest()))
    listed = models_csv(models)
    entries = [(contents[path], stem + "/" + os.path.basename(path)) for path in files]
    entries.append((exe, stem + "/folvane-setup.exe"))
    entries.append((listed, stem + "/" + MODELS))
    entries.append((detect_ps1(stem, models, listed), stem + "/" + DETECT))
    try:
        return write_archive(dist_folder(), stem + ".zip", 0, entries)
    except OSError as error:
        sys.exit("package: %s; nothing was written" % error)


def main(argv):
    if len(argv) == 2 and argv[0] == "screen":
        refuse_if_any(argv[1], screen(argv[1]))
    elif len(argv) == 5 and argv[0] == "pack":
        print(pack(*argv[1:]))
    else:
        sys.exit("usage: package_folder.py screen FOLDER | pack FOLDER REPORT EXE VERSION")


if __name__ == "__main__":
    main(sys.argv[1:])
