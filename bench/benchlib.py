"""What the Python benchmarks share: the CPU and memory of a process and its
workers read from /proc, percentiles, and a job server's worth of host
records."""

import importlib.util
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _exporter_harness():
    # Under its own name: a benchmark may already have the web tests' harness.
    path = os.path.join(ROOT, "tests", "exporter", "harness.py")
    found = importlib.util.spec_from_file_location("exporter_harness", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def host_records(count, groups=("g",)):
    """count host records named host-00000 on, the three states in turn."""
    host = _exporter_harness().host
    states = ("running", "waiting", "stopped")
    return [host("host-%05d" % i, states[i % 3], groups[i % len(groups)])
            for i in range(count)]


def _stat_fields(pid):
    with open("/proc/%d/stat" % pid) as f:
        # The name in parentheses may hold spaces; the fields follow its last ")".
        return f.read().rsplit(")", 1)[1].split()


def cpu_seconds(pid, children=False):
    """User and system CPU of pid (all its threads); with children, also that of
    its children it has waited for."""
    fields = _stat_fields(pid)
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


def children_of(pid):
    kids = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            kids += [int(k) for k in f.read().split()]
    return kids


def tree_cpu_seconds(pid):
    """CPU of pid and every process below it, living or waited for: a child that
    ends between two readings moves its CPU into its parent's children's share,
    so the sum does not drop."""
    total = 0.0
    pending = [pid]
    while pending:
        p = pending.pop()
        try:
            total += cpu_seconds(p, children=True)
            pending += children_of(p)
        except FileNotFoundError:
            pass  # ended while being read; its parent's share holds it next time
    return total


def memory_of(pid):
    """(rss, pss) in KiB of one process, from smaps_rollup."""
    rss = pss = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def pin(pid, cpus):
    """Every thread of pid onto cpus; processes and threads it starts later
    inherit them."""
    for task in os.listdir("/proc/%d/task" % pid):
        os.sched_setaffinity(int(task), cpus)
