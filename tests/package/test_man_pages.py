"""The man pages say what the programs say. spoolctl(1) and folvane-check(1) are made from the
programs' --help by the build: every line of --help must be found in the page as man shows it,
word for word (a line's breaks and spacing aside). folvane-setup(1) is written by hand: its
ENVIRONMENT must name every WINSHIM_* variable the stand-in reads, and no other.

Run: test_man_pages.py --source . --man build/man --spoolctl build/bin/spoolctl
                       --check build/bin/folvane-check
"""

import glob
import os
import re
import subprocess
import unittest

import suite


def shown(page):
    """The page as man shows it on a wide terminal, in ASCII, its whitespace runs made one
    blank. Hyphenation is off in the pages, so no word is cut at a line's end."""
    shown = subprocess.run(["man", "--warnings", "-l", page], check=True, capture_output=True,
                           text=True, env=dict(os.environ, LC_ALL="C", MANWIDTH="1000",
                                               MANPAGER="cat"))
    if shown.stderr:
        raise AssertionError("man warns of %s:\n%s" % (page, shown.stderr))
    return " ".join(shown.stdout.split())


def read_by_stand_in(source):
    """Every WINSHIM_* name the stand-in's sources hold as a whole string literal: the names it
    reads (a message that names one holds it inside a longer text)."""
    names = set()
    for path in glob.glob(os.path.join(source, "platform", "posix", "**", "*.cpp"),
                          recursive=True):
        with open(path, encoding="utf-8") as f:
            # A name ending in '_' is a family's prefix (every WINSHIM_SAMBA_ variable), not a variable.
            names.update(re.findall(r'"(WINSHIM_[A-Z_]*[A-Z])"', f.read()))
    return names


class ManPagesTest(unittest.TestCase):

    def test_every_line_of_help_is_in_the_page(self):
        for program in ["spoolctl", "check"]:
            binary = suite.path(program)
            with self.subTest(program=os.path.basename(binary)):
                help_text = subprocess.run([binary, "--help"], check=True, capture_output=True,
                                           text=True, env=dict(os.environ, LC_ALL="C")).stdout
                page = shown(os.path.join(suite.path("man"), os.path.basename(binary) + ".1"))
                for line in help_text.splitlines():
                    # "usage:" is the SYNOPSIS heading's, and a heading's colon is its own.
                    words = " ".join(line.split()).removeprefix("usage: ").removesuffix(":")
                    self.assertIn(words, page)

    def test_setup_page_names_the_variables_the_stand_in_reads(self):
        read = read_by_stand_in(suite.path("source"))
        self.assertIn("WINSHIM_ROOT", read)  # the search itself works
        page = os.path.join(suite.path("man"), "folvane-setup.1")
        with open(page, encoding="utf-8") as f:
            roff = f.read()
        environment = roff.split("\n.SH ENVIRONMENT\n", 1)[1].split("\n.SH ", 1)[0]
        # Each variable is an entry of its own (.TP, then its name), not only named in another's.
        named = set(re.findall(r"^\.TP\n\.B (WINSHIM_[A-Z_]+)$", environment, flags=re.M))
        self.assertEqual(read, named)
        shown(page)  # and man shows it without a warning


if __name__ == "__main__":
    suite.main("source", "man", "spoolctl", "check")
