"""The promise as rules: what a spooler must hold after a setup, given what folvane-check said
of the folder. Everything is read from the checker's JSON document (its exit status, its PPDs
and their names, its problems by code), so that a new problem code or a checker that finds more
needs no change here: only the few codes named below are understood, and an unknown warning is
taken as one that may change the registration.

An outcome is what one spooler showed after one run:
    Outcome(failed, drivers, hung)
failed: the run's last box was "Setup failed!"; drivers: {name: bytes of the registered data
file as the spooler holds it, or None when it cannot be found}; hung: the run did not end.
Names are strings of one character per byte (U+0000-U+00FF), as the stand-in's tools give
them and read_report makes the checker's.
"""

import json
from typing import NamedTuple

from machine import is_old_driver
from texts import ansi_name

# Warnings about a PPD that leave its driver registered under the name the JSON gives, with
# this PPD: the name is kept to the letter (cut where the reader cuts it); the warning is about
# the next setup, the name's readers, the package command or another spooler (samba-refuses:
# see STOPS_ON). Any other problem of the PPD (duplicate-name, unreached, and any code added
# later) means the name may not be registered as listed, and the name does not count.
NAME_STILL_REGISTERED = {"outside-prefixes", "non-ascii-name", "utf8-name", "name-cut",
                         "not-a-ppd", "link", "samba-refuses"}

# Warnings that say the setup stops at their file on one spooler alone, by spooler: there the
# run must end with "Setup failed!" and nothing from that file on is registered.
STOPS_ON = {"samba": {"samba-refuses"}}

# Errors a spooler need not show, by spooler. The stand-in's driver directory is a Linux folder:
# two names equal but for letter case are two files there, on its own store and in Samba's
# [print$]/x64 alike (the stand-in copies into the share's folder itself). Samba folds case only
# when it takes a registered file into x64/3, so twin PPDs show there (a registration comes
# to name the other twin's bytes) but twin PS*.* files that are not registered do not. A folder
# whose every error is one of these is not held to them on that spooler.
NOT_SHOWN_ON = {"sqlite": {"same-file-name"}, "samba": {"same-file-name"}, "wine": set()}


# Errors with which the setup completes all the same: a later PPD of the same name replaces an
# earlier one's driver, and that model is lost. A folder whose every error is one of these is
# held to what the checker lists, as a folder of warnings is.
COMPLETES_WITH = {"duplicate-name"}


class Outcome(NamedTuple):
    failed: bool
    drivers: dict
    hung: bool = False


def read_report(data):
    """The checker's JSON document (UTF-8 bytes), each PPD's name (as Windows shows it) turned
    into the code page's bytes, one character each, as the spoolers' names are held."""
    report = json.loads(data.decode("utf-8"))
    for entry in report["ppds"]:
        if entry["name"] is not None:
            entry["name"] = ansi_name(entry["name"])
    return report


def windows_fold(name):
    """A name as Windows compares driver names: its Windows-1252 characters each mapped to
    their simple upper case (one character to one: ß stays ß). Bytes the code page leaves
    undefined stay as they are."""
    folded = []
    for char in name:
        try:
            char = bytes([ord(char)]).decode("cp1252")
        except UnicodeDecodeError:
            pass
        upper = char.upper()
        folded.append(upper if len(upper) == 1 else char)
    return "".join(folded)


def base_name(path):
    return path.replace("\\", "/").rsplit("/", 1)[-1]


def codes_by_file(report):
    codes = {}
    for problem in report["problems"]:
        codes.setdefault(base_name(problem["file"]), []).append(
            (problem["level"], problem["code"]))
    return codes


def _show(name):
    return repr(name.encode("latin-1"))[1:]


def _which(content, folder):
    """Which of the folder's files has these bytes, for a message."""
    if content is None:
        return "no file the spooler can find"
    same = [n for n in sorted(folder.files) if folder.ppd_content(n) == content]
    return "the bytes of " + (" or ".join(same) if same else "no file of the folder")


def _earlier_left(earlier):
    return [name for name in earlier if not is_old_driver(name)]


def stop(spooler, report):
    """The file at which, the checker warns, the setup stops on this spooler alone, and how
    many of the report's PPDs come before it; None when it warns of no such file."""
    stoppers = {base_name(p["file"]) for p in report["problems"]
                if p["code"] in STOPS_ON.get(spooler, ())}
    # The driver files are all copied before the first PPD.
    for path in report["driver_files"]:
        if base_name(path) in stoppers:
            return base_name(path), 0
    for index, entry in enumerate(report["ppds"]):
        if base_name(entry["file"]) in stoppers:
            return base_name(entry["file"]), index
    return None


def listed(report, folder, reached):
    """(counted: {name: PPD bytes} the spooler must hold, excused: folded names it may hold or
    not) for a report of exit status 0 or 1, of which the setup reaches the first reached
    PPDs."""
    codes = codes_by_file(report)
    counted, excused = {}, set()
    twins = set()
    for entry in report["ppds"][:reached]:
        if entry["name"] is None:
            continue
        file = base_name(entry["file"])
        own = {code for level, code in codes.get(file, [])}
        if own - NAME_STILL_REGISTERED:
            excused.add(windows_fold(entry["name"]))
            if "duplicate-name" in own:
                twins.add(windows_fold(entry["name"]))
        else:
            counted[entry["name"]] = folder.ppd_content(file)
    # The warning sits on the earlier of two twins; the later one does not count either.
    for name in list(counted):
        if windows_fold(name) in twins:
            del counted[name]
    return counted, excused


def shown(report, folder):
    """{name: PPD bytes} as the folder shows it to a reader who trusts it: each named PPD
    registered under its name with its bytes, a later one of the same name replacing it."""
    return {entry["name"]: folder.ppd_content(base_name(entry["file"]))
            for entry in report["ppds"] if entry["name"] is not None}


def judge(spooler, status, report, folder, outcome):
    """The disagreements between the checker's verdict and one spooler's outcome, as lines."""
    if outcome.hung:
        return ["%s: the setup did not end" % spooler]
    left = _earlier_left(folder.earlier)
    found = []
    # Windows keeps one driver per name under its rule, whatever the folder: two names equal
    # under it are two models on no spooler that keeps its drivers as Windows does.
    classes = {}
    for name in outcome.drivers:
        classes.setdefault(windows_fold(name), []).append(name)
    for names in classes.values():
        if len(names) > 1:
            found.append("%s: holds %d drivers whose names Windows takes for one: %s"
                         % (spooler, len(names), ", ".join(map(_show, sorted(names)))))
    errors = {p["code"] for p in report["problems"] if p["level"] == "error"}
    if status in (0, 1) or (status == 2 and errors <= COMPLETES_WITH):
        stopper = stop(spooler, report)
        counted, excused = listed(report, folder,
                                  len(report["ppds"]) if stopper is None else stopper[1])
        if stopper is not None and not outcome.failed:
            found.append("%s: the checker says the setup stops at %s here, yet it completed"
                         % (spooler, stopper[0]))
        if stopper is None and outcome.failed:
            found.append("%s: the setup failed, though the checker found no error" % spooler)
        for name, content in counted.items():
            if name not in outcome.drivers:
                found.append("%s: %s is listed but not registered" % (spooler, _show(name)))
            elif outcome.drivers[name] != content:
                found.append("%s: %s is registered with %s, not its own PPD's"
                             % (spooler, _show(name), _which(outcome.drivers[name], folder)))
        for name in left:
            if name not in outcome.drivers:
                found.append("%s: the earlier driver %s, outside the prefixes, is gone"
                             % (spooler, _show(name)))
        for name in outcome.drivers:
            if name in counted or name in left or windows_fold(name) in excused:
                continue
            what = ("an earlier driver inside the prefixes stayed" if name in folder.earlier
                    else "registered, but not listed")
            found.append("%s: %s: %s" % (spooler, _show(name), what))
        return found
    if status == 2:
        if errors - COMPLETES_WITH <= NOT_SHOWN_ON[spooler] or outcome.failed:
            return found
        expected = dict(shown(report, folder), **{name: None for name in left})
        got = {name: (None if name in left else content)
               for name, content in outcome.drivers.items()}
        if got == expected:
            found.append("%s: the checker found errors (%s), yet the setup completed and "
                         "registered what the folder shows" % (spooler, ", ".join(sorted(errors))))
        return found
    return ["checker: exit status %s" % status]
