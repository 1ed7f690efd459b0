"""The driver package's detect.ps1, made from the Linux side: the list read from the script as the
script reads it (the base64 between `$models = @'` and `'@`, the byte order mark dropped, the
CSV's Driver, PPD and SHA256 columns), for tests/check's package rows; and, over a Wine prefix
where no PowerShell runs (tests/wine/test_wine_detect.py), the script's three questions for each
model: is the driver's key under Version-3 there, does its Data File name the model's PPD
(letter case aside, as PowerShell's -ne compares), and does that file in the driver directory's
version folder have the model's SHA-256.
"""

import base64
import csv
import hashlib
import io
import re
from pathlib import Path

VERSION_3 = (r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Environments"
             r"\Windows x64\Drivers\Version-3")

_LISTED = re.compile(r"^\$models = @'\r?\n(.*?)\r?\n'@\r?$", re.S | re.M)
_KEY = re.compile(r"^\[(.*)\]\r?$")
_STRING = re.compile(r'^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"\r?$')


def listed_bytes(script: bytes) -> bytes:
    """The bytes of the list a detect.ps1 carries (models.csv's, byte order mark and all)."""
    blob = _LISTED.search(script.decode("ascii"))
    if blob is None:
        raise ValueError("no $models here-string in the script")
    return base64.b64decode(blob.group(1))


def listed_models(script: bytes):
    """[(driver name, PPD file name, SHA-256)] of a detect.ps1, as the script itself reads them."""
    text = listed_bytes(script).decode("utf-8")
    text = text.lstrip("\ufeff")  # .TrimStart([char]0xFEFF)
    return [(row["Driver"], row["PPD"], row["SHA256"])
            for row in csv.DictReader(io.StringIO(text, newline=""))]


def _unescape_reg(text):
    return re.sub(r"\\(.)", r"\1", text)


def data_files(exported: str):
    """{driver name: its Data File value} of `reg export` of the Version-3 key."""
    found, key = {}, None
    for line in exported.splitlines():
        match = _KEY.match(line)
        if match:
            name = match.group(1)
            key = name[len(VERSION_3) + 1:] if name.startswith(VERSION_3 + "\\") else None
            if key is not None:
                found[key] = None
            continue
        match = _STRING.match(line)
        if key is not None and match and _unescape_reg(match.group(1)) == "Data File":
            found[key] = _unescape_reg(match.group(2))
    return found


def version_folder(prefix: Path) -> Path:
    """$env:windir\\System32\\spool\\drivers\\x64\\3 in the prefix."""
    return Path(prefix) / "drive_c" / "windows" / "system32" / "spool" / "drivers" / "x64" / "3"


def _file_in(folder: Path, name: str):
    """The file name names in folder, letter case ignored as Windows ignores it; None if none."""
    if not folder.is_dir():
        return None
    for entry in folder.iterdir():
        if entry.name.upper() == name.upper() and entry.is_file():
            return entry
    return None


def installed(models, registered: dict, folder: Path):
    """(True, "") when every model passes, else (False, why the first that fails does not).
    registered: data_files() of the machine; folder: its version_folder()."""
    if not models:
        return False, "the list is empty"
    # A key's name is found whatever its letter case, as the registry finds it.
    registered = {name.upper(): data_file for name, data_file in registered.items()}
    for driver, ppd, digest in models:
        if driver.upper() not in registered:
            return False, f"{driver!r} is not registered"
        data_file = registered[driver.upper()]
        if data_file is None or data_file.upper() != ppd.upper():
            return False, f"{driver!r} has {data_file!r} for its data file, not {ppd!r}"
        found = _file_in(folder, ppd)
        if found is None:
            return False, f"{ppd!r} is not in {folder}"
        if hashlib.sha256(found.read_bytes()).hexdigest().upper() != digest.upper():
            return False, f"{ppd!r} in {folder} is not this package's"
    return True, ""
