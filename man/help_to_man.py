"""Writes a command's man page from its own --help, so that the page cannot say other than the
program: the build runs it on spoolctl and folvane-check (man/CMakeLists.txt).

The help's shape, as both commands write it: the usage lines first ("usage: NAME ..." and lines
indented under it), then blocks parted by blank lines. A line at the margin ending in ':' with
an indented block under it is a heading; other lines at the margin are prose, filled to the
reader's width; indented lines are tables and lists, kept as they are, line for line.

Run: help_to_man.py PROGRAM VERSION SUMMARY OUT [SEE_ALSO...]
     (SUMMARY: the NAME line's words after the dash; SEE_ALSO: pages such as spoolctl(1))
"""

import os
import re
import subprocess
import sys


def roff_text(text):
    """text as roff shows it: a backslash and a minus sign as themselves (so that an option
    copied from the page works), and a line that would begin with a control character made
    plain."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def blocks(lines):
    """The lines cut at blank ones, empty blocks dropped."""
    block = []
    for line in lines + [""]:
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []


def page(name, version, summary, help_text, see_also):
    lines = help_text.expandtabs().splitlines()
    usage = []
    while lines and (not usage and lines[0].startswith("usage: ") or
                     usage and lines[0].startswith(" ")):
        usage.append(lines.pop(0))
    if not usage:
        raise ValueError("%s --help begins with no 'usage: ' line" % name)
    # The synopsis: each form of the command on a line, without the "usage:" before it.
    out = ['.TH %s 1 "" "folvane %s" "User Commands"' % (name.upper(), version),
           ".nh",
           ".SH NAME", "%s \\- %s" % (name, roff_text(summary)),
           ".SH SYNOPSIS", ".nf"]
    out += [roff_text(line[len("usage: "):] if line.startswith("usage: ") else line.strip())
            for line in usage]
    out += [".fi", ".SH DESCRIPTION"]
    for block in blocks(lines):
        prose = []
        for number, line in enumerate(block):
            indented = line.startswith(" ")
            heading = (not indented and line.endswith(":") and number + 1 < len(block) and
                       block[number + 1].startswith(" "))
            if (indented or heading) and prose:
                out += [".PP"] + [roff_text(part) for part in prose]
                prose = []
            if heading:
                out += [".SS %s" % roff_text(line[:-1])]
            elif indented:
                # A table or a list: its own columns, as the program lines them up.
                if number == 0 or not block[number - 1].startswith(" "):
                    out += [".RS 2", ".nf"]
                out.append(roff_text(line[2:] if line.startswith("  ") else line.lstrip()))
                if number + 1 == len(block) or not block[number + 1].startswith(" "):
                    out += [".fi", ".RE"]
            else:
                prose.append(line)
        if prose:
            out += [".PP"] + [roff_text(part) for part in prose]
    if see_also:
        out += [".SH SEE ALSO", ",\n".join("\\fB%s\\fR(%s)" % re.match(r"(.*)\((\w+)\)$", ref).groups()
                                           for ref in see_also)]
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__.strip().splitlines()[-2].strip())
    program, version, summary, target = argv[:4]
    # The C locale: the page is the same whoever builds it.
    help_text = subprocess.run([program, "--help"], check=True, stdout=subprocess.PIPE,
                               env=dict(os.environ, LC_ALL="C"), text=True).stdout
    text = page(os.path.basename(program), version, summary, help_text, argv[4:])
    with open(target + ".part", "w") as f:
        f.write(text)
    os.replace(target + ".part", target)


if __name__ == "__main__":
    main(sys.argv[1:])
