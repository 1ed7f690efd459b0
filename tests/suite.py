"""The start of every Python suite that CTest runs a class at a time (tests/e2e, tests/samba,
tests/check): the paths of the programs under test come on the command line, and CMake asks each
test file for its classes.

A test file ends with

    if __name__ == "__main__":
        suite.main("check", "source")   # the path options it needs

and reads a path with suite.path("check"). It runs as
test_x.py --check build/bin/folvane-check --source . [unittest args], and with --list-classes it
names its test classes instead, one a line (tests/CMakeLists.txt makes one CTest entry of each).
The modules the suites share are found through PYTHONPATH=tests:tests/e2e, which CTest sets for
every Python test (tests/CMakeLists.txt); a test file run by hand needs the same.
"""

import argparse
import os
import sys
import unittest

# Set once by main() from the command line: option name -> absolute path.
_paths = None


def path(name):
    """The absolute path given on the command line as --name."""
    if _paths is None or name not in _paths:
        raise RuntimeError("run the test file itself, with --%s" % name)
    return _paths[name]


def case_classes(module):
    """The test classes a test file defines itself, in the order unittest runs them."""
    loader = unittest.TestLoader()
    return sorted((value for value in vars(module).values()
                   if isinstance(value, type) and issubclass(value, unittest.TestCase)
                   and value.__module__ == module.__name__ and loader.getTestCaseNames(value)),
                  key=lambda case: case.__name__)


def main(*names):
    """Runs the tests of the file being run on the paths named on the command line (each of
    names is a required --name PATH option), or with --list-classes names its test classes."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument("--" + name)
    parser.add_argument("--list-classes", action="store_true")
    options, rest = parser.parse_known_args()
    module = sys.modules["__main__"]
    if options.list_classes:
        for case in case_classes(module):
            print(case.__name__)
        return
    missing = ["--" + name for name in names if getattr(options, name) is None]
    if missing:
        parser.error(" and ".join(missing) + (" are" if len(missing) > 1 else " is") + " needed")
    global _paths
    _paths = {name: os.path.abspath(getattr(options, name)) for name in names}
    unittest.main(module=module, argv=[sys.argv[0]] + rest)
