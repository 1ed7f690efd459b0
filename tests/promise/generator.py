"""Driver folders drawn from a table of traits, for the promise that a folder folvane-check
passes registers what it lists.

Every folder starts as a clean one (the two driver files, one to three PPDs with names of the
product) and takes traits from TRAITS: folder i takes trait i of the table (so a few dozen
folders hold every trait) and now and then a second one drawn at random. Folder i of a seed is
drawn from its own random stream, seeded with "SEED:i", so one folder can be made again alone
(FOLVANE_PROMISE_ONLY=i) to replay a failure.

A folder is a plan (Folder) until lay_out() puts it on disk; the plan knows every file's bytes,
so the tests never have to read a FIFO or a file made unreadable to compare against it.
"""

import os
import random
import stat
from pathlib import Path
from typing import Callable, NamedTuple

# The PPD writer of the checker's tests: PPDs from bytes, with any first line or keyword line.
from ppd_writer import HEADER
from ppd_writer import model_ppd as ppd

# What the test command uses; FOLVANE_PROMISE_SEED and FOLVANE_PROMISE_FOLDERS set others.
DEFAULT_SEED = 20261212
DEFAULT_FOLDERS = 30

# In a plan, in place of a file's bytes.
DIRECTORY = "a folder"
FIFO = "a FIFO"

DRIVER_FILES = {"PSCRIPT.DLL": b"placeholder PostScript driver\r\n",
                "PSCRPTUI.DLL": b"placeholder PostScript driver user interface\r\n"}

# Earlier drivers registered before the run: the product's prefixes in any letter case go,
# names that merely hold or almost hold a prefix stay.
EARLIER_INSIDE = ["Kaldoran 1200 PS", "kaldoran lower", "TAVIMOR Proof", "tavimorX"]
EARLIER_OUTSIDE = ["Other Vendor PS", "My Kaldoran", "Kaldora", "TAVIMO 9"]


class Folder(NamedTuple):
    seed: int
    index: int
    traits: list
    files: dict          # name -> bytes, DIRECTORY or FIFO
    unreadable: set      # names whose mode is 000
    earlier: list        # drivers registered before the run

    @property
    def label(self):
        return "seed %d folder %d (%s)" % (self.seed, self.index, ", ".join(self.traits) or
                                           "no trait")

    def ppd_content(self, name):
        """The bytes of a regular file of the folder, or None."""
        content = self.files.get(name)
        return content if isinstance(content, bytes) else None

    def describe(self):
        """The folder as a failure report shows it: how to make it again, its listing, and the
        NickName lines of its PPDs."""
        lines = ["%s; replay with FOLVANE_PROMISE_SEED=%d FOLVANE_PROMISE_ONLY=%d"
                 % (self.label, self.seed, self.index)]
        for name in sorted(self.files):
            content = self.files[name]
            kind = content if isinstance(content, str) else "%d bytes" % len(content)
            mode = ", mode 000" if name in self.unreadable else ""
            lines.append("  %-20s %s%s" % (name, kind, mode))
            if isinstance(content, bytes) and name.upper().endswith(".PPD"):
                first = content.split(b"\n", 1)[0]
                lines.append("      first line %r" % first)
                for line in content.split(b"\n"):
                    if b"nickname" in line.lower():
                        lines.append("      %r" % line)
        if self.earlier:
            lines.append("  registered before: %s" % ", ".join(self.earlier))
        return "\n".join(lines)

    @property
    def wine_can_hold(self):
        """Whether the folder can be laid out for Windows: no FIFO, no two names equal but for
        their letter case, and no file made unreadable (root's Wine server opens the files for
        the program, so mode 000 would not hold it back there)."""
        if any(content == FIFO for content in self.files.values()) or self.unreadable:
            return False
        upper = [name.upper() for name in self.files]
        return len(set(upper)) == len(upper)


class Trait(NamedTuple):
    name: str
    apply: Callable  # (plan as a dict of lists, random stream)


# --- what the traits do to a plan -------------------------------------------------------------

def nickname_ppd(name, first=HEADER):
    return ppd(name if isinstance(name, bytes) else name.encode("latin-1"), first=first)


def new_ppd_name(plan, rng, stem="M"):
    """A PPD file name the plan does not hold yet in any letter case."""
    while True:
        name = "%s%d.PPD" % (stem, rng.randrange(100, 1000))
        if name.upper() not in {n.upper() for n in plan["files"]}:
            return name


def add_ppd(plan, rng, content, stem="M"):
    name = new_ppd_name(plan, rng, stem)
    plan["files"][name] = content
    return name


def product_name(rng):
    return rng.choice(["Kaldoran %d PS", "TAVIMOR Proof %d", "KALDORAN %d Color"]) % \
        rng.randrange(1000, 10000)


def lower_twin(plan, rng, names):
    """Adds a file named as one of names in lower case, with other bytes."""
    original = rng.choice([n for n in names if n in plan["files"]])
    content = plan["files"][original]
    if original.upper().endswith(".PPD"):
        twin = nickname_ppd(product_name(rng))
    else:
        twin = content + b"a twin of other bytes\r\n"
    plan["files"][original.lower()] = twin


def ppd_case_twins(plan, rng):
    lower_twin(plan, rng, [n for n in plan["files"] if n.endswith(".PPD")])


def driver_file_case_twins(plan, rng):
    plan["files"].setdefault("PSHELP.DAT", b"placeholder help\r\n")
    lower_twin(plan, rng, ["PSCRIPT.DLL", "PSCRPTUI.DLL", "PSHELP.DAT"])


def accented_file_twins(plan, rng):
    """Two PPD files whose names (UTF-8, as the zip carries them) are one to NTFS: accented
    letters fold as ASCII ones do."""
    stem = rng.choice(["Caf\u00e9", "\u00c9t\u00e9", "Se\u00f1or"])
    for name in (stem, stem.upper()):
        plan["files"][name + ".PPD"] = nickname_ppd(product_name(rng))


def file_name_outside_the_code_page(plan, rng):
    """A PPD whose file name Windows-1252 cannot spell: the setup's search hands it out with
    '?' in it."""
    name = rng.choice(["\u65e5\u672c", "\u0416\u0443\u043a", "Kaldoran \u0100"]) + ".PPD"
    plan["files"][name] = nickname_ppd(product_name(rng))


def name_twins(first, second):
    """Two PPDs whose names differ in letter case only, in Windows-1252 bytes."""
    def apply(plan, rng):
        pair = [first, second]
        rng.shuffle(pair)
        for name in pair:
            add_ppd(plan, rng, nickname_ppd(name))
    return apply


def nickname_line(line):
    def apply(plan, rng):
        add_ppd(plan, rng, ppd(keyword_line=line) if line is not None else ppd(None))
    return apply


def named(name_of):
    def apply(plan, rng):
        add_ppd(plan, rng, nickname_ppd(name_of(rng)))
    return apply


def long_name(length):
    """A name of length bytes: the reader keeps 243 of a *NickName line's first record."""
    return lambda rng: b"Kaldoran " + b"n" * (length - 10) + b"Z"


def not_a_ppd(plan, rng):
    add_ppd(plan, rng, nickname_ppd(product_name(rng), first=b"Kaldoran driver notes"))


def folders_like_files(plan, rng):
    plan["files"][rng.choice(["OLD.PPD", "ZZ.PPD", "A.PPD"])] = DIRECTORY
    plan["files"]["PSEXTRA"] = DIRECTORY


def unreadable_file(plan, rng):
    which = rng.choice(["ppd", "driver file"])
    if which == "ppd":
        name = add_ppd(plan, rng, nickname_ppd(product_name(rng)))
    else:
        name = "PSHELP.DAT"
        plan["files"][name] = b"placeholder help\r\n"
    plan["unreadable"].add(name)


def fifo(plan, rng):
    plan["files"][rng.choice(["PSPIPE.DAT", "PIPE.PPD"])] = FIFO


def earlier(names):
    def apply(plan, rng):
        plan["earlier"] += rng.sample(names, rng.randrange(1, 3))
    return apply


TRAITS = [
    Trait("PPD files equal but for letter case", ppd_case_twins),
    Trait("PS files equal but for letter case", driver_file_case_twins),
    Trait("names Caf\xe9/CAF\xc9", name_twins(b"Kaldoran Caf\xe9 PS", b"Kaldoran CAF\xc9 PS")),
    Trait("names \u00ff/\u0178", name_twins(b"Kaldoran \xff 1", b"Kaldoran \x9f 1")),
    Trait("names \u0161/\u0160", name_twins(b"TAVIMOR \x9ako 2", b"TAVIMOR \x8aKO 2")),
    Trait("names \u0153/\u0152", name_twins(b"Kaldoran \x9cuvre", b"Kaldoran \x8cUVRE")),
    Trait("names KALDORAN x/Kaldoran X", name_twins(b"Kaldoran X 7", b"KALDORAN x 7")),
    Trait("names Stra\xdfe/STRASSE, not twins",
          name_twins(b"Kaldoran Stra\xdfe", b"Kaldoran STRASSE")),
    Trait("PPD files Caf\u00e9/CAF\u00c9, case twins beyond ASCII", accented_file_twins),
    Trait("PPD file name outside the code page", file_name_outside_the_code_page),
    Trait("PPD without *NickName", nickname_line(None)),
    Trait("empty *NickName", nickname_line(b'*NickName: ""')),
    Trait("*NICKNAME: line", nickname_line(b'*NICKNAME: "Kaldoran Loud"')),
    Trait("non-ASCII name", named(lambda rng: rng.choice([b"Kaldoran Z\xfcrich",
                                                          b"TAVIMOR \xc5ngstr\xf6m"]))),
    Trait("243-byte name", named(long_name(243))),
    Trait("244-byte name", named(long_name(244))),
    Trait("PPD without *PPD-Adobe:", not_a_ppd),
    Trait("folders named like PPD and PS files", folders_like_files),
    Trait("unreadable file", unreadable_file),
    Trait("FIFO", fifo),
    Trait("name Samba cannot carry",
          named(lambda rng: rng.choice([b"Kaldoran O'Neil", b"TAVIMOR 5; draft",
                                        b"Kaldoran \x81 PS"]))),
    Trait("name outside the prefixes",
          named(lambda rng: "Acme Laser %d" % rng.randrange(10, 100))),
    Trait("earlier drivers inside the prefixes", earlier(EARLIER_INSIDE)),
    Trait("earlier drivers outside the prefixes", earlier(EARLIER_OUTSIDE)),
]


def clean_plan(rng):
    """The folder before its traits: the driver files and one to three PPDs of the product."""
    plan = {"files": dict(DRIVER_FILES), "unreadable": set(), "earlier": []}
    for _ in range(rng.randrange(1, 4)):
        add_ppd(plan, rng, nickname_ppd(product_name(rng)), stem=rng.choice("AKT"))
    return plan


def draw(seed, index):
    """Folder index of seed."""
    rng = random.Random("%d:%d" % (seed, index))
    plan = clean_plan(rng)
    traits = []
    # Every fifth folder is left clean but for what is drawn at random; the others take the
    # table's traits in turn.
    if index % 5 != 4:
        traits.append(TRAITS[(index - index // 5) % len(TRAITS)])
    if rng.random() < 0.4:
        extra = rng.choice(TRAITS)
        if extra not in traits:
            traits.append(extra)
    for trait in traits:
        trait.apply(plan, rng)
    return Folder(seed, index, [t.name for t in traits], plan["files"], plan["unreadable"],
                  plan["earlier"])


def from_environment():
    """(seed, folders) as the environment asks, else the test command's; FOLVANE_PROMISE_ONLY=i
    (or i,j,...) keeps those folders alone."""
    seed = int(os.environ.get("FOLVANE_PROMISE_SEED", DEFAULT_SEED))
    count = int(os.environ.get("FOLVANE_PROMISE_FOLDERS", DEFAULT_FOLDERS))
    only = os.environ.get("FOLVANE_PROMISE_ONLY")
    indices = [int(i) for i in only.split(",")] if only else range(count)
    return seed, [draw(seed, i) for i in indices]


def lay_out(folder, path):
    """Puts folder's files in path (which exists and may hold the program already)."""
    for name, content in folder.files.items():
        target = os.path.join(path, name)
        if content == DIRECTORY:
            os.mkdir(target)
        elif content == FIFO:
            os.mkfifo(target)
        else:
            with open(target, "wb") as f:
                f.write(content)
    for name in folder.unreadable:
        os.chmod(os.path.join(path, name), 0)


def find_ignoring_case(path):
    """The file at path, each part of it matched as a case-insensitive file system would (the
    exact name first); None when there is none."""
    path = Path(path)
    found = Path(path.anchor)
    for part in path.parts[1:]:
        if (found / part).exists():
            found = found / part
            continue
        try:
            matches = [entry for entry in os.listdir(found) if entry.upper() == part.upper()]
        except OSError:
            return None
        if not matches:
            return None
        found = found / sorted(matches)[0]
    return found if found.is_file() and stat.S_ISREG(found.stat().st_mode) else None
