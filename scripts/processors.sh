#!/usr/bin/env bash
# Prints how many processors this process may use: its CPU affinity, which
# taskset, a container or a batch system can make fewer than the machine
# has. The scripts size their work by it.
python3 -c 'import os; print(len(os.sched_getaffinity(0)))' 2>/dev/null || nproc
