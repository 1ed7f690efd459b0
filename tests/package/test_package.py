"""The Debian package as an admin gets it: built by scripts/deb.sh, judged by lintian, built a
second time in another folder for the same bytes, then installed on this machine with apt-get,
run (its commands, its man pages, the setup copied into a driver folder on the store and on a
private Samba server, the Ansible collection when the tree holds one), and purged, leaving no
file of it behind.

Root only, as CI runs it (apt-get and a private smbd need it), and only where folvane is not
installed already: the test would remove it.

Run: test_package.py --source . --man build/man --spoolctl build/bin/spoolctl
                     --check build/bin/folvane-check
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import suite
from samba_server import SambaServer

PACKAGE = "folvane"
SETUP = "/usr/lib/folvane/folvane-setup"
COLLECTION = "ansible/ansible_collections/folvane/printdrivers"
COLLECTION_HOME = "/usr/share/ansible/collections/ansible_collections/folvane/printdrivers"
EXAMPLES = "ansible/examples"
EXAMPLES_HOME = "/usr/share/doc/folvane/examples"
# The *NickName of each PPD in samples/.
SAMPLE_DRIVERS = {"Kaldoran 2400 PS", "Kaldoran 3100 Color PS", "TAVIMOR Proof 12 PS"}
# apt waits for a lock another command holds rather than failing at once.
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]


def run(command, **options):
    """command's run, its output as text; a failure shows what it said."""
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          **options)
    if done.returncode != 0:
        raise AssertionError("%s ended with %d:\n%s%s" % (" ".join(command), done.returncode,
                                                         done.stdout, done.stderr))
    return done.stdout


def build(*folder):
    """The package scripts/deb.sh makes of the source tree, built in folder (by default the
    tree's build-deb/, where the release command builds it too)."""
    return run(["bash", os.path.join(suite.path("source"), "scripts", "deb.sh")] +
               list(folder)).strip()


def installed():
    status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", PACKAGE],
                            capture_output=True, text=True)
    return status.returncode == 0 and status.stdout not in ("", "not-installed")


def paths_in(deb):
    """Every path the package holds, folders among them, as absolute paths."""
    names = run(["dpkg-deb", "-c", deb]).splitlines()
    return sorted({"/" + os.path.normpath(line.split(None, 5)[5].split(" -> ")[0]).lstrip("/")
                   for line in names} - {"/"})


# Where else a package's own scripts would leave something of it: its folders under /etc and
# /var, and dpkg's record of it.
ITS_OWN = ["/etc/folvane", "/var/lib/folvane", "/var/cache/folvane", "/var/log/folvane"]


def present(paths):
    """Of paths, and of everything under ITS_OWN and dpkg's record of the package, what is there
    now."""
    found = {path for path in paths if os.path.lexists(path)}
    found.update(glob.glob("/var/lib/dpkg/info/%s.*" % PACKAGE))
    found.update(glob.glob("/var/lib/dpkg/info/%s:*" % PACKAGE))
    for top in ITS_OWN:
        if os.path.lexists(top):
            found.add(top)
            for folder, subfolders, files in os.walk(top):
                found.update(os.path.join(folder, name) for name in subfolders + files)
    return found


def owner_of(path):
    """The package that installed path (dpkg -S), without its architecture."""
    return run(["dpkg-query", "-S", path]).split(":", 1)[0]


def sorted_lines(text):
    return sorted(line for line in text.splitlines() if line)


@unittest.skipUnless(os.geteuid() == 0, "apt-get install and a private smbd need root")
@unittest.skipUnless(shutil.which("dpkg-buildpackage") and shutil.which("lintian"),
                     "Debian's packaging tools are missing (scripts/deps.sh installs them)")
class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if installed():
            raise unittest.SkipTest("%s is installed on this machine: the test would remove it"
                                    % PACKAGE)
        cls.work = tempfile.mkdtemp(prefix="folvane-package-")
        # apt reads the package as its own user, which must reach it.
        os.chmod(cls.work, 0o755)
        # A copy of its own: the release command may build the tree's package again meanwhile.
        built = build()
        cls.deb = os.path.join(cls.work, os.path.basename(built))
        shutil.copyfile(built, cls.deb)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_two_builds_in_two_folders_give_the_same_bytes(self):
        # Each folder keeps its path from run to run, so ccache may give either build the
        # objects of its own last build, which were compiled in that same folder: a path that
        # reached the programs would still differ between the two.
        second = build(os.path.join(os.path.dirname(suite.path("man")), "package-second"))
        with open(self.deb, "rb") as a, open(second, "rb") as b:
            if a.read() != b.read():
                self.fail("%s and %s differ:\n%s" % (self.deb, second, subprocess.run(
                    ["cmp", "-l", self.deb, second], capture_output=True, text=True).stdout[:2000]))

    def test_lintian_finds_no_error_and_only_the_warnings_the_readme_defends(self):
        # lintian's own exit status is 2 for an error found: the list below says which.
        found = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb],
                               capture_output=True, text=True).stdout
        errors = [line for line in found.splitlines() if line.startswith("E:")]
        self.assertEqual([], errors)
        with open(os.path.join(suite.path("source"), "README.md"), encoding="utf-8") as f:
            readme = f.read()
        for line in found.splitlines():
            if line.startswith("W:"):
                tag = line.split()[2]
                self.assertIn("`%s`" % tag, readme, "lintian warns, and README.md does not say "
                              "why the warning stays: " + line)

    def test_installed_runs_and_purged_leaves_nothing(self):
        paths = paths_in(self.deb)
        before = present(paths)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run(APT + ["install", "--no-install-recommends", self.deb], env=env)
        try:
            self.check_installed(paths)
        finally:
            run(APT + ["purge", PACKAGE], env=env)
        self.assertFalse(installed())
        self.assertEqual(before, present(paths),
                         "these paths of the package are not as they were before it was installed")

    def check_installed(self, paths):
        for command in ["/usr/bin/spoolctl", "/usr/bin/folvane-check", SETUP]:
            self.assertIn(command, paths)
        self.assertTrue(run(["spoolctl", "--help"]).startswith("usage: spoolctl"))
        self.assertEqual(["/usr/share/man/man1/%s.1.gz" % name
                          for name in ["spoolctl", "folvane-check", "folvane-setup"]],
                         run(["man", "-w", "spoolctl", "folvane-check", "folvane-setup"]).split())

        # What the programs run and load while a run is under way is in Depends, by the package
        # that holds it here: a missing one would be found only when the Samba channel starts.
        depends = {re.split(r"[ (:]", part.strip())[0] for part in run(
            ["dpkg-query", "-W", "-f", "${Depends}", PACKAGE]).replace("|", ",").split(",")}
        rpcclient = shutil.which("rpcclient")
        library = run(["sh", "-c", "ldconfig -p | sed -n 's/.*libsmbclient.so.0 .*=> //p'"])
        self.assertIsNotNone(rpcclient)
        self.assertNotEqual("", library.strip())
        for needed in [rpcclient, os.path.realpath(library.splitlines()[0])]:
            self.assertIn(owner_of(needed), depends, needed)

        samples = os.path.join(suite.path("source"), "samples")
        report = run(["folvane-check", samples])
        for name in SAMPLE_DRIVERS:
            self.assertIn(name, report)

        # The setup copied from where the README says into a driver folder, run on the store.
        folder = os.path.join(self.work, "drivers")
        shutil.copytree(samples, folder)
        shutil.copy2(SETUP, folder)
        machine = dict(os.environ, WINSHIM_ROOT=os.path.join(self.work, "machine"),
                       WINSHIM_ANSWERS="ok", WINSHIM_BOXLOG=os.path.join(self.work, "boxes"))
        run([os.path.join(folder, "folvane-setup"), "quiet"], env=machine)
        self.assertFalse(os.path.exists(machine["WINSHIM_BOXLOG"]), "quiet shows no box but a "
                         "failure's")
        listed = run(["spoolctl", "list"], env=machine)
        self.assertEqual(sorted(SAMPLE_DRIVERS),
                         sorted(line.split("\t")[0] for line in sorted_lines(listed)))

        # And on a private Samba print server, over the network as a server elsewhere: the
        # package's rpcclient and client library at work.
        server = SambaServer(address="127.0.0.11").start()
        try:
            on_server = dict(machine, **server.env())
            run([os.path.join(folder, "folvane-setup"), "quiet"], env=on_server)
            self.assertFalse(os.path.exists(machine["WINSHIM_BOXLOG"]))
            listed = run(["spoolctl", "list"], env=on_server)
            self.assertEqual(sorted(SAMPLE_DRIVERS),
                             sorted(line.split("\t")[0] for line in sorted_lines(listed)))
        finally:
            server.stop()

        if os.path.isdir(os.path.join(suite.path("source"), COLLECTION)):
            self.assertIn(COLLECTION_HOME, paths)
            self.assertIn("samba_drivers",
                          run(["ansible-doc", "folvane.printdrivers.samba_drivers"]))
            self.check_examples(paths)

    def check_examples(self, paths):
        """The example playbook installed whole, and run where it lies with nothing but its own
        ansible.cfg: the installed copy finds the installed collection, the checkout's its own
        (which an admin trying a change there means to run)."""
        source = suite.path("source")
        checkout = os.path.join(source, EXAMPLES)
        for folder, _, files in os.walk(checkout):
            for name in files:
                relative = os.path.relpath(os.path.join(folder, name), checkout)
                self.assertIn(os.path.join(EXAMPLES_HOME, relative), paths)
        # Ansible's settings of this run (ANSIBLE_COLLECTIONS_PATH among them) and PYTHONPATH
        # are left out: the example's ansible.cfg alone says where the collection is.
        env = {key: value for key, value in os.environ.items()
               if not key.startswith("ANSIBLE_") and key != "PYTHONPATH"}
        env.update(ANSIBLE_NOCOLOR="1", PYTHONDONTWRITEBYTECODE="1")
        for examples, collection in [(EXAMPLES_HOME, COLLECTION_HOME),
                                     (checkout, os.path.join(source, COLLECTION))]:
            with self.subTest(examples=examples), \
                 tempfile.TemporaryDirectory(dir=self.work) as home:
                env["HOME"] = home
                # A module it cannot resolve fails the syntax check.
                run(["ansible-playbook", "--syntax-check", "playbook.yml"], cwd=examples, env=env)
                found = run(["ansible-doc", "folvane.printdrivers.samba_drivers"], cwd=examples,
                            env=env).splitlines()[0]
                self.assertIn("(%s/plugins/modules/samba_drivers.py)" % collection, found)


if __name__ == "__main__":
    suite.main("source", "man", "spoolctl", "check")
