"""The cost per registered driver on a Samba print server: quiet setups of N PPDs (N = 100 by
default) on a private smbd reached over the network (its own loopback address, 127.0.0.2: the
files go over SMB, the registrations over RPC, as to a server on another machine), against the
same setups on the stand-in's own store, each repeated and reported as median with min-max, per
run and per driver. "own" is the CPU time of the setup process itself (user and system, read
from /proc while it runs, its children not counted): our share of the run, beside the time spent
in Samba's clients and the server.

The floor, measured in the same run on the same server: the same N drivers registered by one
rpcclient session of adddriver commands after one smbclient session put their files; the
setup's time over the server is printed as a ratio to it (the goal: at most 1.25), each setup run
against the floor run just before it, the two in turns, and the median of those ratios given.

--baseline SETUP: another build's folvane-setup (the build before a change) run on the same server
in the same turns, from a folder of its own with the same files; this build's time over the
baseline's is given as the median of the pairs' ratios (the cost of the change).

--earlier K: each setup run starts on a server holding K earlier drivers of the product (what the
run deletes first, and what a failed run would put back), registered directly as a fixture; the
floor deletes nothing, so the ratio to the floor then includes the deletions.

Run: python3 bench/samba.py [--sizes 100] [--repeat 3] [--baseline SETUP] [--earlier K]   (as root, with PYTHONPATH=tests:tests/samba;
bench/run.sh builds first and sets it)
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from ppd_writer import ppd_bytes
from samba_server import SambaServer, ending_on_sigterm

SETUP = os.path.join(ROOT, "build", "bin", "folvane-setup")


def lay_out(folder, n, setup=SETUP):
    os.mkdir(folder)
    shutil.copy2(setup, os.path.join(folder, "folvane-setup"))
    with open(os.path.join(folder, "PSCRIPT.DLL"), "wb") as f:
        f.write(b"\0" * (1 << 20))
    with open(os.path.join(folder, "PSCRPTUI.DLL"), "wb") as f:
        f.write(b"\0" * 300_000)
    body = ['*Option%d: "filler line of a PPD"' % i for i in range(100)]
    for i in range(n):
        with open(os.path.join(folder, "M%05d.PPD" % i), "wb") as f:
            f.write(ppd_bytes(*body, '*NickName: "Kaldoran Model %05d"' % i))


TICK = os.sysconf("SC_CLK_TCK")


def own_cpu(pid):
    """The CPU seconds pid itself has used so far (not its children's), or None once it is
    gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def one_run(folder, env):
    """Wall seconds of one quiet run, and the setup's own CPU seconds."""
    start = time.perf_counter()
    process = subprocess.Popen([os.path.join(folder, "folvane-setup"), "quiet"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    own = 0.0
    while process.poll() is None:
        seen = own_cpu(process.pid)
        if seen is not None:
            own = max(own, seen)
        time.sleep(0.005)
    if process.returncode != 0:
        raise RuntimeError("setup ended with %d" % process.returncode)
    return time.perf_counter() - start, own


def floor(server, folder, n):
    """Wall seconds of the same work done by Samba's own clients, one session each."""
    names = sorted(os.listdir(folder))
    puts = "; ".join('put "%s"' % name for name in names if name != "folvane-setup")
    common = ["--configfile", server.conf, "--port", str(server.port),
              "--authentication-file", server.auth]
    adds = "; ".join('adddriver "Windows x64" "Kaldoran Model %05d:PSCRIPT.DLL:M%05d.PPD:'
                     'PSCRPTUI.DLL:NULL:NULL:RAW:NULL" 3' % (i, i) for i in range(n))
    start = time.perf_counter()
    subprocess.run(["smbclient"] + common + ["//%s/print$" % server.address, "-c",
                                             "lcd %s; cd x64; %s" % (folder, puts)],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    answer = subprocess.run(["rpcclient"] + common + [server.address, "-c", adds],
                            check=True, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if answer.stdout.count("successfully installed.") != n:
        raise RuntimeError("the floor's registrations failed: " + answer.stdout[-500:])
    return wall


def print_row(spooler, n, times, owns=None):
    median = statistics.median(times)
    row = "%-8s %-5d %6.2f (%.2f-%.2f)          %7.1f" % (
        spooler, n, median, min(times), max(times), median * 1000 / n)
    if owns is not None:
        row += "         %7.1f" % (statistics.median(owns) * 1000 / n)
    print(row, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="100")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--baseline", help="another build's folvane-setup, timed in turns")
    parser.add_argument("--earlier", type=int, default=0,
                        help="earlier drivers on the server before each setup run")
    options = parser.parse_args()
    ending_on_sigterm()
    server = SambaServer().start()
    work = tempfile.mkdtemp(prefix="folvane-bench-samba-")
    try:
        print("spooler  N     run s (median, min-max)    per driver ms   own per driver ms")
        for n in [int(s) for s in options.sizes.split(",")]:
            folder = os.path.join(work, "n%d" % n)
            lay_out(folder, n)
            if options.baseline:
                lay_out(folder + "-baseline", n, options.baseline)
            env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
            env["WINSHIM_ROOT"] = os.path.join(work, "root")
            store = []
            for _ in range(options.repeat):
                shutil.rmtree(env["WINSHIM_ROOT"], ignore_errors=True)
                store.append(one_run(folder, env))
            # The floor and the setup in turns, each setup against the floor just before it: a
            # load that drifts over the minutes a size takes moves both of a pair alike.
            floors, times, owns, ratios = [], [], [], []
            baselines, against = [], []
            samba_env = dict(env, **server.env())

            def setup_run(source):
                server.clear()
                server.register(["Kaldoran Earlier %03d" % i for i in range(options.earlier)])
                shutil.rmtree(env["WINSHIM_ROOT"], ignore_errors=True)
                # Each run starts on a server without the drivers: all N are new.
                wall, own = one_run(source, samba_env)
                if len(server.drivers()) != n:
                    raise RuntimeError("the server does not hold the %d drivers" % n)
                return wall, own

            for turn in range(options.repeat):
                server.clear()
                floors.append(floor(server, folder, n))
                # The baseline first in every other turn: neither build always follows the floor.
                if options.baseline and turn % 2 == 0:
                    baselines.append(setup_run(folder + "-baseline")[0])
                wall, own = setup_run(folder)
                if options.baseline and turn % 2 == 1:
                    baselines.append(setup_run(folder + "-baseline")[0])
                times.append(wall)
                owns.append(own)
                ratios.append(wall / floors[-1])
                if options.baseline:
                    against.append(wall / baselines[-1])
            print_row("floor", n, floors)
            print_row("sqlite", n, [wall for wall, _ in store], [own for _, own in store])
            print_row("samba", n, times, owns)
            if options.baseline:
                print_row("baseline", n, baselines)
            print("samba: %.2f times the floor (median of %d pairs, %.2f-%.2f); the setup's own "
                  "CPU %.1f%% of the run" % (statistics.median(ratios), len(ratios), min(ratios),
                                              max(ratios),
                                              100 * statistics.median(owns) /
                                              statistics.median(times)))
            if options.baseline:
                print("samba: %.3f times the baseline (median of %d pairs, %.3f-%.3f)"
                      % (statistics.median(against), len(against), min(against), max(against)))
            server.clear()
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
