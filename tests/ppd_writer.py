"""The one writer of the PPDs the tests and the benchmark make up: the header every PPD opens
with, then the given lines, each with its line end. Each suite words its own PPDs over it (the
nickname it needs, CR LF or LF); the bytes are what the program reads, so they are made here
once."""

HEADER = b'*PPD-Adobe: "4.3"'


def _raw(line):
    return line if isinstance(line, bytes) else line.encode()


def ppd_bytes(*lines, first=HEADER, end=b"\n"):
    """The PPD's bytes: first (the header, unless a test is about a file that lacks it), then
    lines, each followed by end. A line is bytes, or text written as UTF-8."""
    return b"".join(_raw(line) + _raw(end) for line in (first,) + lines)
