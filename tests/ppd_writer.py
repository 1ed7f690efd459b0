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


def model_ppd(nickname=None, first=HEADER, keyword_line=None):
    """A small PPD of one model (bytes), as the checker's and the promise's folders hold them.
    nickname None: no *NickName line at all; keyword_line replaces the whole *NickName line."""
    lines = [b'*FormatVersion: "4.3"', b'*ShortNickName: "short"']
    if keyword_line is not None:
        lines.append(keyword_line)
    elif nickname is not None:
        name = nickname if isinstance(nickname, bytes) else nickname.encode()
        lines.append(b'*NickName: "' + name + b'"')
    lines.append(b"*ColorDevice: False")
    return ppd_bytes(*lines, first=first)
