"""The product's own texts and the system texts the end-to-end tests expect, for the Linux and the
Wine suites alike, and the one reader of the escaping the stand-in's logs and tools write.

A box's text or caption is compared to the letter, so each lives here once.
"""

import re

CAPTION = "Folvane(TM) Windows NT(R) Printer Driver Setup"
# "Proceding" is the product's own spelling.
CONFIRMATION = ("Proceding will setup all the Windows NT(R)\r\n"
                "printer drivers supported by Folvane(TM).\r\n\r\n"
                "Click OK to begin installation,\r\n"
                "or Cancel to skip driver setup.")
SUCCEEDED = "Setup completed successfully."
FAILED = "Setup failed!"

# The Application event log's source of the boxes nobody could see (answered at once, logged).
EVENT_SOURCE = "Folvane Printer Driver Setup"

# MessageBoxA styles, each system-modal: the question (OK and Cancel, a question mark), the
# success note (information) and an error (a stop sign).
ASK, INFO, ERROR = 0x1021, 0x1040, 0x1010

# System texts as Windows words them, and so the stand-in.
FILE_NOT_FOUND = "The system cannot find the file specified."
ACCESS_DENIED = "Access is denied."
SPOOLER_UNAVAILABLE = "The RPC server is unavailable."
DISK_FULL = "There is not enough space on the disk."
TOO_LONG = "The filename or extension is too long."
TOO_SMALL = "The data area passed to a system call is too small."
DRIVER_IN_USE = "The specified printer driver is currently in use."
UNKNOWN_DRIVER = "The printer driver is unknown."
INVALID_NAME = "The filename, directory name, or volume label syntax is incorrect."
INVALID_PARAMETER = "The parameter is incorrect."
BAD_NET_NAME = "The network name cannot be found."
NOT_SUPPORTED = "The request is not supported."
# Wine words code 2 its own way.
WINE_FILE_NOT_FOUND = "File not found."

_ESCAPES = {"\\": "\\", "r": "\r", "n": "\n", "t": "\t"}


def _one_escape(match):
    try:
        return _ESCAPES[match.group(1)]
    except KeyError:
        raise ValueError("unknown escape %r in %r" % (match.group(0), match.string)) from None


def unescape(field):
    """A field of a line-and-tab format as the box log, the spooler trace, spoolctl and
    wine-probe write it: a backslash, CR, LF or tab in a name is written \\\\ \\r \\n \\t. Any
    other escape, or a backslash at the end, means the field was not written that way."""
    return re.sub(r"\\(.?)", _one_escape, field, flags=re.DOTALL)


# Windows-1252 byte by byte; the five bytes it leaves undefined stand for the C1 controls of the
# same number, as Windows' A functions convert them.
_UNDEFINED_IN_1252 = (0x81, 0x8D, 0x8F, 0x90, 0x9D)
_ANSI_OF = {(chr(b) if b in _UNDEFINED_IN_1252 else bytes([b]).decode("cp1252")): b
            for b in range(256)}


def ansi_name(text):
    """A driver name as Windows shows it (folvane-check's JSON document) as the tests hold names:
    the code page's bytes, one character each (read as latin-1)."""
    return bytes(_ANSI_OF[c] for c in text).decode("latin-1")


def _one_name_escape(match):
    if match.group(1).startswith("x"):
        return chr(int(match.group(1)[1:], 16))
    return _one_escape(match)


def spoolctl_name(field):
    """A driver name as `spoolctl list` writes it for scripts (UTF-8, escaped as the box log is,
    a byte 1252 leaves undefined as \\xNN), as the tests hold names: the code page's bytes, one
    character each (read as latin-1)."""
    undefined = "|".join("x%02X" % b for b in _UNDEFINED_IN_1252)
    text = re.sub(r"\\(%s|.?)" % undefined, _one_name_escape, field, flags=re.DOTALL)
    return bytes(_ANSI_OF[c] for c in text).decode("latin-1")
