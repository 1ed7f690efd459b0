#!/usr/bin/env bash
# The benchmark: builds the Linux and the Windows program, then measures the setup against cp and
# Wine, the removal and the checker (bench/bench.py), the cost per driver on a Samba print server
# (bench/samba.py) and a fleet of servers through Ansible (bench/fleet.py).
#   bash bench/run.sh                    the full table: N = 100, 1000, 2000, 10000; M = 1000,
#                                        10000; C = 20000, 200000; then Samba and the fleet
#   bash bench/run.sh --sizes 100,1000   any of bench.py's options (they go to bench.py alone)
#   bash bench/run.sh --smoke            bench.py and samba.py once on a few files (into
#                                        build-bench/smoke/), fleet.py only loaded: that the
#                                        bench runs whole, no figure judged (the test command
#                                        runs it)
#   bash bench/run.sh --help             this, and bench.py's options; nothing built or run
# Ends with bench.py's status (1 when the run/cp CPU figure is above its guard) once the Samba
# and fleet parts have run too.
set -euo pipefail
cd "$(dirname "$0")/.."

# The PPD writer is the tests' (tests/ppd_writer.py), the private Samba server too.
export PYTHONPATH=$PWD/tests:$PWD/tests/samba

smoke=0
for arg in "$@"; do
  case "$arg" in
    -h|--help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      echo
      python3 bench/bench.py --help
      exit 0
      ;;
    --smoke) smoke=1 ;;
  esac
done

bash scripts/deps.sh bench

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target folvane-setup spoolctl folvane-check
# The exe as it ships (build-release/, the release command's folder): the one an admin runs, and
# already built when the test command gets here.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

status=0
if [ "$smoke" = 1 ]; then
  # The smallest sizes that still take every path: two of each (the ratios between sizes), the
  # guard's pairs against this same build as the baseline, a guard nothing reaches.
  python3 bench/bench.py --sizes 10,20 --removal 10,20 --checker 100,200 --runs 1 \
    --cp-repeat 2 --checker-runs 1 --wine-runs 1 --guard-n 20 --guard-pairs 2 --guard inf \
    --baseline build/bin/folvane-setup --out build-bench/smoke || status=$?
  python3 bench/samba.py --sizes 3 --repeat 1 || status=$?
  # The fleet's part only loads (--help): even two servers of two PPDs take some 40 s, its two
  # playbook runs' start mostly; `bench/fleet.py --servers 2 --ppds 2` runs it small.
  python3 bench/fleet.py --help >/dev/null || status=$?
else
  # The Samba and fleet parts run even when bench.py's guard fails: their figures stand alone.
  python3 bench/bench.py "$@" || status=$?
  python3 bench/samba.py   # the cost per registered driver on a Samba print server (N = 100)
  python3 bench/fleet.py   # eight servers through Ansible, -f 1, -f 4, -f 8, a second run, and Ansible's cost per host
fi
exit $status
