"""What the benchmarks read of a process from /proc."""

import os


def proc_cpu(pid):
    """User and system CPU seconds of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def proc_value(pid, name, key):
    """The number after `key` in /proc/PID/<name> ("io", "status"), 0 when missing."""
    with open(f"/proc/{pid}/{name}") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0
