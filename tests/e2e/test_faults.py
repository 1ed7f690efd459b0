"""The stand-in's store under faults, and bad input, end to end.

StoreFaultTest: two setups at once into one machine, setups killed at random moments, a spooler
store that is corrupt, truncated or unreadable, and a disk that runs full. BadInputTest: one table
of driver folders a user might really hand the program (odd PPD contents, odd names, paths at and
past the 259-character limit), each with the boxes it must show and the registrations it must
leave.

Every run must exit with status 0 and write nothing to stderr but the causes under its error
boxes: with answers scripted the program has no reason to write anything else, so anything else
there is a sanitizer's report (the same tests run over an
AddressSanitizer/UBSan build by passing its binaries).

Run: test_faults.py --setup build/bin/folvane-setup --spoolctl build/bin/spoolctl [unittest args]
"""

import os
import random
import resource
import shutil
import signal
import subprocess
import time
from functools import partial
from typing import Callable, NamedTuple, Optional

import machine
from machine import (CONFIRMATION, DISK_FULL, DRIVER_FOLDER, FAILED, FILE_NOT_FOUND, HANG,
                     SPOOLER_UNAVAILABLE, SUCCEEDED, TOO_LONG, TOO_SMALL, Machine,
                     MachineTestCase, padded_folder, ppd)


class BrokenStore(NamedTuple):
    name: str
    content: Optional[bytes]  # None: a folder stands where the store should be
    mode: Optional[int] = None


class StoreFaultTest(MachineTestCase):

    def test_two_setups_at_once_lose_nothing(self):
        # Two driver folders with different PPDs set up into one machine at the same time. The
        # even rounds start without a store, so the two also race to create it; the odd ones
        # start with an earlier driver that both runs try to remove (the loser's 1797 is passed
        # over in silence). The model names avoid the product's prefixes: each run's removal
        # would otherwise take the other's fresh registrations.
        for turn in range(4):
            with self.subTest(round=turn):
                left, right = Machine(self), Machine(self)
                right.root = left.root
                for m, side in [(left, "Left"), (right, "Right")]:
                    m.put_driver_files()
                    for i in range(25):
                        m.put("%s%02d.PPD" % (side, i), ppd("Folvane %s %02d" % (side, i)))
                if turn % 2:
                    left.spoolctl("add", "Kaldoran Old")

                runs = [m.start() for m in (left, right)]
                for process in runs:
                    out, err = process.communicate(timeout=HANG)
                    self.assertEqual(process.returncode, 0, err)
                    self.assertEqual(err, b"")

                for m in (left, right):
                    self.assertEqual(m.boxes(), [CONFIRMATION, SUCCEEDED])
                    self.assertEqual([call.result for call in m.calls()
                                      if call.result not in ("ok", "1797")], [])
                d = left.driver_dir()
                expected = sorted(("Folvane %s %02d" % (side, i), "9999", d + "PSCRIPT.DLL",
                                   d + "%s%02d.PPD" % (side, i), d + "PSCRPTUI.DLL")
                                  for side in ["Left", "Right"] for i in range(25))
                self.assertEqual(sorted(left.drivers()), expected)

    def test_killed_setups_leave_a_working_store(self):
        # The same machine is set up again and again, each run killed with SIGKILL at a random
        # moment: in the removal of the last run's drivers, between two registrations, inside
        # one. After each kill the store must open and list, every registration the trace shows
        # returned must be there, every removal it shows returned must have stayed done, and at
        # most the one call under way at the kill may have gone either way.
        m = Machine(self)
        # A driver file big enough that some kills land inside its copy.
        m.put("PSCRIPT.DLL", random.Random(1).randbytes(1 << 20))
        m.put("PSCRPTUI.DLL", b"ui placeholder\n")
        for i in range(20):
            m.put("K%02d.PPD" % i, ppd("Kaldoran %02d" % i))
        sources = {}
        for name in os.listdir(m.source):
            with open(os.path.join(m.source, name), "rb") as f:
                sources[name] = f.read()
        m.spoolctl("add", "Other Driver")  # not the product's: no run may touch it

        # One whole run first, to learn over how long a span the kills should be spread.
        started = time.monotonic()
        self.assertCleanRun(m.run(), m)
        span = time.monotonic() - started
        present = set(m.names())
        self.assertEqual(len(present), 21)
        folder = m.driver_dir()

        seed = int(os.environ.get("FOLVANE_KILL_SEED", random.randrange(1 << 32)))
        chance = random.Random(seed)
        kills = 0
        for attempt in range(200):
            if kills >= 50:
                break
            context = "seed %d, attempt %d" % (seed, attempt)
            if os.path.exists(m.trace):
                os.remove(m.trace)
            process = m.start(output=subprocess.DEVNULL)
            time.sleep(chance.uniform(0, span))
            process.kill()
            if process.wait(timeout=HANG) == -signal.SIGKILL:
                kills += 1

            listing = m.spoolctl("list", check=False)
            self.assertEqual(listing.returncode, 0, "%s: %s" % (context, listing.stderr))
            actual = set(m.names())
            expected, added = set(present), set()
            for call in m.calls():
                self.assertEqual(call.result, "ok", "%s: %s" % (context, call))
                if call.function == "DeletePrinterDriverA":
                    expected.discard(call.driver)
                else:
                    expected.add(call.driver)
                    added.add(call.driver)
            self.assertLessEqual(added, actual, context)
            self.assertLessEqual(len(actual ^ expected), 1,
                                 "%s: %s" % (context, sorted(actual ^ expected)))
            self.assertIn("Other Driver", actual, context)
            present = actual
            # A copy under its own name is whole: the old one or the new one, never a part.
            # (A killed copy's hidden temporary file may stay behind; it matches no mask.)
            for name in os.listdir(folder):
                if not name.startswith(".winshim-copy-"):
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertTrue(f.read() == sources[name], "%s: %s" % (context, name))
        self.assertGreaterEqual(kills, 50, "seed %d" % seed)

        # And the machine still takes a whole run.
        os.remove(m.boxlog)
        self.assertCleanRun(m.run(), m)
        self.assertEqual(m.boxes(), [CONFIRMATION, SUCCEEDED])
        self.assertEqual(m.names(), ["Kaldoran %02d" % i for i in range(20)] + ["Other Driver"])

    def test_broken_store_is_reported_and_left_alone(self):
        # A spooler whose store cannot be used is a spooler that cannot be reached: every call
        # fails with 1722, the run says so and stops, and the file is not touched, so that the
        # administrator can still look into it or restore it. The pages are wiped one at a time:
        # SQLite finds most kinds of damage only when a statement walks over them, and a write
        # that never reaches the damaged page would otherwise go through into a broken file.
        # A store of several pages: twenty drivers with long paths.
        maker = Machine(self)
        for i in range(20):
            maker.spoolctl("add", "Folvane %02d" % i, "--driver", "x" * 1000, "--data", "y" * 300)
        with open(os.path.join(maker.root, "spooler.db"), "rb") as f:
            pristine = f.read()
        page_size = int.from_bytes(pristine[16:18], "big")
        pages = len(pristine) // page_size
        self.assertGreaterEqual(pages, 5)

        def overwrite(offset, junk):
            return pristine[:offset] + junk + pristine[offset + len(junk):]

        cases = [BrokenStore("header overwritten", overwrite(0, b"\xa5" * 100))]
        for page in range(2, pages + 1):
            cases.append(BrokenStore("page %d of %d wiped" % (page, pages),
                                     overwrite((page - 1) * page_size, b"\xa5" * 8)))
        cases += [
            BrokenStore("cut inside the header", pristine[:50]),
            BrokenStore("cut to its first page", pristine[:page_size]),
            BrokenStore("cut in half", pristine[:len(pristine) // 2]),
            BrokenStore("a folder in its place", None),
            BrokenStore("no read or write permission", pristine, 0o000),
        ]
        for case in cases:
            with self.subTest(store=case.name):
                m = Machine(self)
                m.put_driver_files()
                m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))
                os.makedirs(m.root)
                store = os.path.join(m.root, "spooler.db")
                prefix = []
                if case.content is None:
                    os.mkdir(store)
                else:
                    m.put("spooler.db", case.content, folder=m.root, mode=case.mode)
                if case.mode is not None and os.geteuid() == 0:
                    # Root reads and writes whatever the mode says; without these two
                    # capabilities it is held to the mode like anyone else.
                    if shutil.which("setpriv") is None:
                        self.skipTest("setpriv is needed to hold root to a file's mode")
                    prefix = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]

                result = m.run(prefix=prefix)

                self.assertCleanRun(result, m)
                self.assertEqual(m.boxes(), [CONFIRMATION, SPOOLER_UNAVAILABLE, FAILED])
                self.assertEqual([(c.function, c.result) for c in m.calls()],
                                 [("AddPrinterDriverA", "1722")])
                listing = m.spoolctl("list", check=False, prefix=prefix)
                self.assertEqual(listing.returncode, 1)
                self.assertEqual(listing.stdout, "")
                self.assertIn(SPOOLER_UNAVAILABLE.text, listing.stderr)
                if case.content is None:
                    self.assertEqual(os.listdir(store), [])
                else:
                    with open(store, "rb") as f:
                        self.assertTrue(f.read() == case.content, "the store was written to")

    def test_full_disk_keeps_the_old_file(self):
        # The copy runs out of room half-way: "There is not enough space on the disk.", the run
        # stops, the copy it replaces is still the old one, and the part written is gone. A
        # small file system gives ENOSPC, a file size limit EFBIG; both are a full disk to
        # Windows. The big file is either the first driver file or the PPD after them.
        big = 2 << 20
        small = 1 << 20
        cases = [(limit, name) for limit in ["small file system", "file size limit"]
                 for name in ["PSCRIPT.DLL", "K2400.PPD"]]
        for limit, name in cases:
            with self.subTest(limit=limit, big=name):
                m = Machine(self)
                preexec_fn = None
                if limit == "small file system":
                    m.mount_small_root(small)
                else:
                    def preexec_fn():
                        # Past the limit a write fails with EFBIG, once SIGXFSZ no longer
                        # kills the writer (an ignored signal stays ignored across exec).
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (small, small))
                m.spoolctl("add", "Other Driver")
                folder = m.driver_dir()
                os.makedirs(folder, exist_ok=True)
                m.put("PSCRIPT.DLL", b"driver\n")
                m.put("PSCRPTUI.DLL", b"ui\n")
                m.put("K2400.PPD", ppd("Kaldoran 2400 PS"))
                m.put(name, (ppd("Kaldoran 2400 PS") if name.endswith(".PPD") else b"")
                      + b"*% padding\n" * (big // 11))
                old = m.put(name, b"the old one\n", folder=folder)

                result = m.run(preexec_fn=preexec_fn)

                self.assertCleanRun(result, m)
                self.assertEqual(m.boxes(), [CONFIRMATION, DISK_FULL, FAILED])
                self.assertEqual(m.names(), ["Other Driver"])
                with open(old, "rb") as f:
                    self.assertEqual(f.read(), b"the old one\n")
                copied = ["PSCRIPT.DLL", "PSCRPTUI.DLL"] if name.endswith(".PPD") else []
                self.assertEqual(sorted(os.listdir(folder)), sorted(set(copied + [name])))

    def test_disk_running_full_at_each_step(self):
        # The machine's disk is filled up to leave 0, 1, 2, ... blocks free, until a run gets
        # through. So the disk runs full in turn at every write of a run: the spooler store's
        # log, each copy, the registration. Every run must end in the full disk's report or in
        # success; once the room is given back the store holds exactly what the run reported
        # made, and the driver directory holds old or new files, whole, and nothing else.
        m = Machine(self)
        m.mount_small_root(1 << 20)
        new = {"PSCRIPT.DLL": b"new driver\n", "PSCRPTUI.DLL": b"new ui\n",
               "A.PPD": ppd("Kaldoran A")}
        for name, content in new.items():
            m.put(name, content)
        folder = os.path.join(m.root, DRIVER_FOLDER.strip("/"))

        stopped_at = []  # for each run that failed: how many files it had replaced
        for blocks in range(64):
            with self.subTest(blocks_free=blocks):
                for entry in os.listdir(m.root):
                    path = os.path.join(m.root, entry)
                    if os.path.isdir(path):
                        shutil.rmtree(path)
                    else:
                        os.remove(path)
                for path in [m.boxlog, m.trace]:
                    if os.path.exists(path):
                        os.remove(path)
                m.spoolctl("add", "Other Driver")
                os.makedirs(folder)
                for name in new:
                    m.put(name, b"old\n", folder=folder)
                room = os.statvfs(m.root)
                filler = os.path.join(m.root, "filler")
                with open(filler, "wb") as f:
                    f.write(b"\0" * ((room.f_bavail - blocks) * room.f_frsize))

                self.assertCleanRun(m.run(), m)

                outcome = m.boxes()[1:]
                os.remove(filler)
                self.assertIn(outcome, [[DISK_FULL, FAILED], [SUCCEEDED]])
                self.assertEqual(sorted(os.listdir(folder)), sorted(new))
                replaced = 0
                for name in new:
                    with open(os.path.join(folder, name), "rb") as f:
                        content = f.read()
                    self.assertIn(content, [b"old\n", new[name]], name)
                    replaced += content == new[name]
                made = ["Kaldoran A"] if outcome == [SUCCEEDED] else []
                self.assertEqual(m.names(), made + ["Other Driver"])
                if made:
                    break
                stopped_at.append(replaced)
                # The trace says which write found the disk full: the copy of the first file
                # not replaced, or after the copies the store's (which had opened).
                if replaced < len(new):
                    cause = "CopyFileA: %s/%s: ENOSPC (No space left on device) -> 112" % (
                        folder, list(new)[replaced])
                else:
                    cause = ("AddPrinterDriverA: %s/spooler.db: SQLITE_FULL (database or disk is "
                             "full) -> 112" % m.root)
                self.assertEqual(m.causes()[-1:], [cause])
        self.assertTrue(made, "no run got through with 64 blocks free")
        # The sweep reached the copies and, after the last copy, the registration itself.
        self.assertIn(0, stopped_at)
        self.assertIn(len(new), stopped_at)


# --- the bad-input table: how each driver folder is laid out beside the driver files ---------

A, B = "A.PPD", "B.PPD"
DRIVER_FILES = ["PSCRIPT.DLL", "PSCRPTUI.DLL"]
LONG_NICKNAME = b'*NickName: "Kaldoran ' + b"W" * (1 << 20)
GARBAGE = random.Random(2026).randbytes(64 << 10)
ODD_NAME = b"Kal Dr\xfccker \xe9.PPD"  # a blank and bytes past ASCII, as a code page gives
ODD_NICKNAME = b"Kaldoran Dr\xfccker \xe9\xff"


def ppd_file(content, m, name=A):
    m.put(name, content)


def folder_like_ppd(m):
    os.mkdir(os.path.join(m.source, A))


def folder_before_ppd(m):
    os.mkdir(os.path.join(m.source, A))
    m.put(B, ppd("Kaldoran B"))


def dangling_link(m):
    m.put(A, ppd("Kaldoran A"))
    os.symlink(os.path.join(m.source, "gone"), os.path.join(m.source, "Z.PPD"))


def long_ppd_name(m):
    m.put(A, ppd("Kaldoran A"))
    m.put("Z" * 246 + ".PPD", ppd("Kaldoran Z"))


def source_folder(length, m):
    # The folder's path is length characters; with the separator the program adds, the longest
    # name (PSCRPTUI.DLL, 12) just fits at 246 and no longer at 247.
    m.move_program(padded_folder(m.base, length))
    m.put_driver_files()
    m.put(A, ppd("Kaldoran A"))


def driver_directory(length, m):
    # The root is chosen so that the driver directory the spooler reports, separator at the end
    # included, is length characters.
    m.root = padded_folder(m.base, length - len(DRIVER_FOLDER))
    m.put(A, ppd("Kaldoran A"))


def module_path(length, m):
    # The program's own path is length characters. The program asks for at most 259 (its buffer
    # less one), so 258 is the longest that comes back whole.
    m.move_program(padded_folder(m.base, length - 2))
    m.put_driver_files()
    m.put(A, ppd("Kaldoran A"))


def module_path_past_the_limit(m):
    # A folder whose path alone is well over 259 bytes. Cut to 258 characters, the program's path
    # names one of the folders above it: a decoy waits there, which a program that went on with
    # the cut path would install.
    module_path(300, m)
    cut = m.program[:258]
    decoy = cut[:cut.rindex("/")]
    assert m.source.startswith(decoy + "/"), (m.source, decoy)
    for name in DRIVER_FILES:
        m.put(name, b"decoy\n", folder=decoy)
    m.put("DECOY.PPD", ppd("Kaldoran Decoy"), folder=decoy)


class BadInput(NamedTuple):
    name: str
    lay: Callable[[Machine], None]  # lays out the folder; the driver files are there already
    boxes: list
    registered: list  # (model name, PPD)
    installed: list  # the files in the driver directory afterwards


OK = [CONFIRMATION, SUCCEEDED]
NAMELESS = [CONFIRMATION, FAILED]  # a PPD without a usable model name says nothing more
NOT_FOUND = [CONFIRMATION, FILE_NOT_FOUND, FAILED]
LONG = [CONFIRMATION, TOO_LONG, FAILED]

BAD_INPUTS = [
    BadInput("NUL inside the model name",
             partial(ppd_file, b'*PPD-Adobe: "4.3"\n*NickName: "Kaldoran\0 Hidden"\n'),
             OK, [("Kaldoran", A)], DRIVER_FILES + [A]),
    BadInput("NUL at the start of the keyword line",
             partial(ppd_file, b'*PPD-Adobe: "4.3"\n\0*NickName: "Kaldoran A"\n'),
             NAMELESS, [], DRIVER_FILES + [A]),
    BadInput("CR-only line ends", partial(ppd_file, ppd("Kaldoran A").replace(b"\n", b"\r")),
             OK, [("Kaldoran A", A)], DRIVER_FILES + [A]),
    # A record holds 255 bytes: the name is what of it follows the quote.
    BadInput("1 MB single line holding the model name", partial(ppd_file, LONG_NICKNAME),
             OK, [("Kaldoran " + "W" * 234, A)], DRIVER_FILES + [A]),
    BadInput("1 MB single line without a model name", partial(ppd_file, b"*%" + b"y" * (1 << 20)),
             NAMELESS, [], DRIVER_FILES + [A]),
    BadInput("model name after a 1 MB line",
             partial(ppd_file, b"*%" + b"y" * (1 << 20) + b"\n" + ppd("Kaldoran A")),
             OK, [("Kaldoran A", A)], DRIVER_FILES + [A]),
    BadInput("binary garbage", partial(ppd_file, GARBAGE), NAMELESS, [], DRIVER_FILES + [A]),
    BadInput("model name after binary garbage",
             partial(ppd_file, GARBAGE + b"\n" + ppd("Kaldoran A")),
             OK, [("Kaldoran A", A)], DRIVER_FILES + [A]),
    BadInput("empty file", partial(ppd_file, b""), NAMELESS, [], DRIVER_FILES + [A]),
    BadInput("folder named like a PPD, alone", folder_like_ppd, NOT_FOUND, [], DRIVER_FILES),
    BadInput("folder named like a PPD, then a PPD", folder_before_ppd,
             OK, [("Kaldoran B", B)], DRIVER_FILES + [B]),
    BadInput("dangling link named like a PPD", dangling_link,
             NOT_FOUND, [("Kaldoran A", A)], DRIVER_FILES + [A]),
    BadInput("blanks and bytes past ASCII in names",
             partial(ppd_file, b'*NickName: "' + ODD_NICKNAME + b'"\n', name=os.fsdecode(ODD_NAME)),
             OK, [(ODD_NICKNAME.decode("latin-1"), ODD_NAME.decode("latin-1"))],
             # The copy is named as this disk spells the name the program gave: in UTF-8.
             DRIVER_FILES + [ODD_NAME.decode("cp1252")]),
    # Past the limit however short the folders: the search hands the whole name over, and the
    # join refuses it.
    BadInput("PPD name of 250 characters", long_ppd_name,
             LONG, [("Kaldoran A", A)], DRIVER_FILES + [A]),
    # The program is named "s" in these folders, so that its own path still fits.
    BadInput("source folder of 246 characters", partial(source_folder, 246),
             OK, [("Kaldoran A", A)], DRIVER_FILES + [A]),
    BadInput("source folder of 247 characters", partial(source_folder, 247),
             LONG, [], ["PSCRIPT.DLL"]),
    BadInput("source folder of 250 characters", partial(source_folder, 250), LONG, [], []),
    BadInput("driver directory of 247 characters", partial(driver_directory, 247),
             OK, [("Kaldoran A", A)], DRIVER_FILES + [A]),
    BadInput("driver directory of 248 characters", partial(driver_directory, 248),
             LONG, [], ["PSCRIPT.DLL"]),
    BadInput("driver directory of 259 characters", partial(driver_directory, 259), LONG, [], []),
    # One more and it no longer fits the buffer the program hands the spooler, which refuses it
    # as Windows does.
    BadInput("driver directory of 260 characters", partial(driver_directory, 260),
             [CONFIRMATION, TOO_SMALL, FAILED], [], []),
    BadInput("module path of 258 characters", partial(module_path, 258), LONG, [], []),
    # A module path that does not fit stops the run before the confirmation.
    BadInput("module path of 259 characters", partial(module_path, 259),
             [TOO_SMALL, FAILED], [], []),
    BadInput("module path past the limit, decoy at the cut", module_path_past_the_limit,
             [TOO_SMALL, FAILED], [], []),
]


class BadInputTest(MachineTestCase):

    def test_bad_input_table(self):
        self.assertNotIn(b"*nickname", GARBAGE.lower())
        for case in BAD_INPUTS:
            with self.subTest(case.name):
                m = Machine(self)
                m.put_driver_files()
                case.lay(m)

                result = m.run()

                self.assertCleanRun(result, m)
                self.assertEqual(m.boxes(), case.boxes)
                self.assertEqual(m.drivers(), [m.registration(nickname, ppd_name)
                                               for nickname, ppd_name in case.registered])
                self.assertEqual(m.installed(), sorted(case.installed))


if __name__ == "__main__":
    machine.main()
