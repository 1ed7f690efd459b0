#!/usr/bin/env bash
# The benchmark: builds the Linux and the Windows program, then measures (see bench/bench.py).
#   bash bench/run.sh                    the full table: N = 100, 1000, 2000, 10000; M = 1000, 10000
#   bash bench/run.sh --sizes 100,1000   any of bench.py's options
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh bench

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target folvane-setup spoolctl folvane-check
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# The PPD writer is the tests' (tests/ppd_writer.py), the private Samba server too.
export PYTHONPATH=$PWD/tests:$PWD/tests/samba
python3 bench/bench.py "$@"
python3 bench/samba.py   # the cost per registered driver on a Samba print server (N = 100)
python3 bench/fleet.py   # eight servers through Ansible, -f 1 against -f 4, and Ansible's cost per host
