"""tvbase-exporter against the reference server holding 32767 host records:
one probe's time beside the same conversation's own time (the `time=` that
`tvbase check` measures inside its process, without HTTP or the exposition
text), the job server's CPU per probe beside its CPU per check, and the
exporter's memory at its peak beside its memory before the first probe.

    python3 bench/exporter_bench.py BUILD_DIR [PROBES]
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "exporter"))
import harness as h  # noqa: E402
from benchlib import cpu_seconds, host_records  # noqa: E402

RECORDS = 32767


def memory_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    build = sys.argv[1]
    probes = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    h.SERVER = os.path.join(build, "tools/server/tvbase-server")
    h.EXPORTER = os.path.join(build, "tools/exporter/tvbase-exporter")
    cli = os.path.join(build, "tools/cli/tvbase")
    hosts = host_records(RECORDS)
    directory = tempfile.mkdtemp(prefix="tvbase-exporter-bench-")
    try:
        server = h.ReferenceServer(directory, hosts)
        config = h.exporter_config(directory, {"default": h.module(["127.0.0.1"], timeout=60)})
        exporter = h.Exporter(config)
        password = h.private_file(directory, "pw", h.MONITOR[1] + "\n")
        url = exporter.base + "/probe?target=127.0.0.1:%d" % server.port
        idle = memory_kib(exporter.proc.pid, "VmRSS")

        # The conversation alone, in tvbase check's own process.
        env = dict(os.environ, TVBASE_WRAPPING_KEY_PHRASE=h.KEY_PHRASE)
        check_times = []
        before = cpu_seconds(server.proc.pid)
        for _ in range(probes):
            done = subprocess.run([cli, "--port", str(server.port), "--user", h.MONITOR[0],
                                   "check", "--password-file", password],
                                  capture_output=True, text=True, timeout=120, env=env)
            m = re.search(r" time=([0-9.]+)s", done.stdout)
            assert done.returncode == 0 and m, done.stdout
            check_times.append(float(m.group(1)))
        check_cpu = (cpu_seconds(server.proc.pid) - before) / probes

        probe_times, size = [], 0
        before = cpu_seconds(server.proc.pid)
        for _ in range(probes):
            started = time.perf_counter()
            with urllib.request.urlopen(url, timeout=120) as answer:
                body = answer.read()
            probe_times.append(time.perf_counter() - started)
            size = len(body)
            assert b"\ntvbase_up 1\n" in b"\n" + body, body[:200]
        probe_cpu = (cpu_seconds(server.proc.pid) - before) / probes
        peak = memory_kib(exporter.proc.pid, "VmHWM")
        series = body.count(b"\ntvbase_host_state{")

        probe, check = statistics.median(probe_times), statistics.median(check_times)
        print("exporter, %d host records, median of %d" % (RECORDS, probes))
        print("  one probe (HTTP, exposition)     %8.1f ms   conversation alone %8.1f ms   "
              "ratio %.2f" % (probe * 1e3, check * 1e3, probe / check))
        print("  job server CPU per probe         %8.1f ms   per check          %8.1f ms   "
              "ratio %.2f" % (probe_cpu * 1e3, check_cpu * 1e3,
                              probe_cpu / check_cpu if check_cpu else float("nan")))
        print("  exporter memory, peak            %8.1f MiB  before any probe   %8.1f MiB  "
              "ratio %.2f" % (peak / 1024, idle / 1024, peak / idle))
        print("  answer %d bytes, %d host state series" % (size, series))
        exporter.stop()
    finally:
        h.stop_all()
        subprocess.run(["rm", "-rf", directory])


if __name__ == "__main__":
    main()
