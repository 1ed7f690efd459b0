"""A fleet through Ansible: one folder of 50 PPDs installed on eight private Samba servers (two or
so on each of 127.0.0.4 to 127.0.0.8, each on a port of its own) by ansible-playbook with the
collection's example playbook, -f 1, -f 4 and -f 8, every server cleared before each of these
so that each installs everything. Beside them, a single quiet setup run on each of the eight
servers in turn, cleared the same way, right after the -f 1 run: what the module wraps, under the
same load. Ansible's own cost per host is the -f 1 run's time less the eight single runs', per
server (it holds the module's own work too: the folder's check, the server's listing and its
files' digests before and after, and the staging copy). Right after the -f 4 run, the same
playbook again (-f 4), nothing cleared: every server is in step, and must be left untouched
(every host ok, not changed; every file under [print$]/x64 with its inode and times as before).

Goals: Ansible's cost per host under 20 % of the setup run it wraps; the second run at most
0.25 of the first and changing nothing; -f 4 at most 0.45 of -f 1; -f 8 no slower than -f 4.

Run: python3 bench/fleet.py [--repeat 1] [--servers 8] [--ppds 50]   (as root, with PYTHONPATH=tests:tests/e2e:tests/samba;
after building folvane-setup, folvane-check and spoolctl in build/)
"""

import argparse
import importlib.util
import json
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from samba_server import SambaServer, ending_on_sigterm

# The folder of bench/samba.py (a 1 MB PSCRIPT.DLL, PPDs of 100 lines): loaded by its path, as
# "samba" is also the name of Samba's own Python package.
_spec = importlib.util.spec_from_file_location("bench_samba", os.path.join(ROOT, "bench",
                                                                           "samba.py"))
bench_samba = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench_samba)

SETUP = os.path.join(ROOT, "build", "bin", "folvane-setup")
ADDRESSES = ["127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"]
SERVERS = 8
PPDS = 50


def clear(server):
    """Back to a server with no driver: one rpcclient session deletes them all (the test
    fixture's clear() starts one per driver, a minute for 50 on a loaded machine)."""
    listing = server.rpcclient('enumdrivers 1 "Windows x64"').stdout
    names = [line[len("\tDriver Name: ["):-1] for line in listing.splitlines()
             if line.startswith("\tDriver Name: [") and line.endswith("]")]
    if names:
        server.rpcclient("; ".join('deldriverex "%s" "Windows x64"' % n for n in names))


RECAP = re.compile(r"^(\S+)\s+: ok=\d+\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)


def file_dates(server):
    """Every file under the server's [print$]/x64 with its inode and times: a driver deleted or
    registered again leaves them otherwise."""
    dates = {}
    for folder, _, files in os.walk(os.path.join(server.share, "x64")):
        for name in files:
            info = os.stat(os.path.join(folder, name))
            dates[os.path.join(folder, name)] = (info.st_ino, info.st_mtime_ns, info.st_ctime_ns)
    return dates


def timed(argv, **options):
    start = time.monotonic()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          **options)
    return time.monotonic() - start, done


def single_run(work, folder, server):
    """One quiet setup on server, as the module runs it (a staged copy, its report)."""
    staged = os.path.join(work, "single")
    shutil.rmtree(staged, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "single-root"), ignore_errors=True)
    shutil.copytree(folder, staged)
    env = dict(os.environ, WINSHIM_ROOT=os.path.join(work, "single-root"), WINSHIM_ANSWERS="ok",
               WINSHIM_REPORT=os.path.join(work, "single-report.json"), **server.env())
    env["WINSHIM_SAMBA_HOST"] = "%s:%d" % (server.address, server.port)
    del env["WINSHIM_SAMBA_PORT"]
    seconds, _ = timed([os.path.join(staged, "folvane-setup"), "quiet"], env=env)
    with open(env["WINSHIM_REPORT"]) as f:
        outcome = json.load(f)["outcome"]
    if outcome != "installed":
        raise RuntimeError("the single run: " + outcome)
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--servers", type=int, default=SERVERS)
    parser.add_argument("--ppds", type=int, default=PPDS)
    options = parser.parse_args()
    # Stopped by a signal, the servers are still stopped and their folders removed.
    ending_on_sigterm()
    work = tempfile.mkdtemp(prefix="folvane-bench-fleet-")
    servers = []
    try:
        for i in range(options.servers):
            servers.append(SambaServer(ADDRESSES[i % len(ADDRESSES)]))
            servers[-1].start()
            servers[-1].clear()
        folder = os.path.join(work, "drivers")
        bench_samba.lay_out(folder, options.ppds)
        hosts = dict(("server%d" % i, {"ansible_host": s.address, "smb_port": s.port,
                                       "smb_user": s.user}) for i, s in enumerate(servers))
        inventory = os.path.join(work, "inventory.json")
        with open(inventory, "w") as f:
            json.dump({"print_servers": {"hosts": hosts,
                                         "vars": {"ansible_connection": "local"}}}, f)
        # The passwords as extra variables from a file: the bench measures, it keeps no secret.
        passwords = os.path.join(work, "passwords.json")
        with open(passwords, "w") as f:
            json.dump({"vault_smb_passwords": dict(("server%d" % i, s.password)
                                                   for i, s in enumerate(servers))}, f)
        playbook = os.path.join(work, "playbook.yml")
        shutil.copy(os.path.join(ROOT, "ansible", "examples", "playbook.yml"), playbook)
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.path.join(ROOT, "ansible"),
                   ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0",
                   PYTHONDONTWRITEBYTECODE="1")
        times = {"single": [], "-f 1": [], "-f 4": [], "second": [], "-f 8": []}

        def play(forks):
            seconds, done = timed(["ansible-playbook", "-i", inventory, "-f", str(forks),
                                   "-e", "@" + passwords, "-e", "driver_folder=" + folder,
                                   "-e", "folvane_setup=" + SETUP, playbook],
                                  env=env, cwd=work)
            recap = dict((m.group(1), tuple(int(n) for n in m.groups()[1:]))
                         for m in RECAP.finditer(done.stdout))
            if done.returncode != 0 or len(recap) != len(servers):
                raise RuntimeError("ansible-playbook -f %d:\n%s%s"
                                   % (forks, done.stdout, done.stderr))
            return seconds, recap, done

        for _ in range(options.repeat):
            for forks in (1, 4, 8):
                for server in servers:
                    clear(server)
                seconds, recap, done = play(forks)
                if any(changed != 1 for changed, _, _ in recap.values()):
                    raise RuntimeError("ansible-playbook -f %d, not every host changed:\n%s"
                                       % (forks, done.stdout))
                times["-f %d" % forks].append(seconds)
                if forks == 4:
                    # The same again, straight after: every server is in step.
                    dates = [file_dates(server) for server in servers]
                    seconds, recap, done = play(forks)
                    if any(changed != 0 for changed, _, _ in recap.values()) or \
                            [file_dates(server) for server in servers] != dates:
                        raise RuntimeError("the second run changed a server:\n" + done.stdout)
                    times["second"].append(seconds)
                if forks == 1:
                    # The eight single runs straight after the -f 1 run they are compared with:
                    # on a shared machine the load drifts within minutes.
                    singles = 0.0
                    for server in servers:
                        clear(server)
                        singles += single_run(work, folder, server)
                    times["single"].append(singles / options.servers)
        single = statistics.median(times["single"])
        one = statistics.median(times["-f 1"])
        four = statistics.median(times["-f 4"])
        eight = statistics.median(times["-f 8"])
        second = statistics.median(times["second"])
        per_host = one / options.servers - single
        print("%d servers, %d PPDs, %d repeat(s); medians (single: the mean over the servers)"
              % (options.servers, options.ppds, options.repeat))
        for name, values in times.items():
            print("  %-7s %7.2f s  (%s)" % (name, statistics.median(values),
                                           ", ".join("%.2f" % v for v in values)))
        print("  -f 4 / -f 1: %.2f (goal: at most 0.45)" % (four / one))
        print("  -f 8 / -f 4: %.2f (goal: at most 1.00, no slower)" % (eight / four))
        print("  second run / first (-f 4): %.2f (goal: at most 0.25); it changed nothing: every "
              "host ok, every driver file as it was" % (second / four))
        print("  per host under -f 1: %.2f s; Ansible and the module's own: %.2f s, %.0f %% of "
              "the single run (goal: under 20 %%)" % (one / options.servers, per_host,
                                                       100 * per_host / single))
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
