"""200 signed-on console sessions at once against the reference server: each
signs on, then reads the host list (whole and by group) and the host
definitions in rounds, all held open together; every list must be the whole
and right one. Prints the p50/p99 of the API calls on the job server beside
the same percentiles of GET /api/config (answered by the front alone, no
worker) measured in the same run, and the console's memory with every
session open: the front and its workers, resident and proportional (PSS,
shared pages split among the processes that share them).

    python3 bench/web_sessions_bench.py BUILD_DIR      (Debian's python3)
"""

import json
import multiprocessing
import os
import statistics
import tempfile
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import harness  # noqa: E402
from benchlib import children_of, memory_of, percentile  # noqa: E402

SESSIONS = 200
ROUNDS = 5
CLIENT_PROCESSES = 8
USERS = [("alice", "demo-alice-1"), ("bob", "demo-bob-2"), ("operator", "demo-operator-3")]
GROUPS = ["", "groupA", "groupB"]


def client_process(first, count, console, server_port, want_names, want_hosts, signed_on,
                   measured, results):
    """Sessions first .. first+count-1, each on a thread of this process."""
    lock = threading.Lock()
    failures, api, baseline = [], [], []
    all_signed_on = threading.Barrier(count + 1)
    done = threading.Event()

    def timed(c, method, path, into):
        started = time.monotonic()
        r, doc = c.request(method, path)
        with lock:
            into.append(time.monotonic() - started)
        return r, doc

    def session(n):
        c = harness.Client(console)
        try:
            user, password = USERS[n % len(USERS)]
            r, doc = c.sign_on(user, password, port=server_port)
            if r.status != 200:
                failures.append("session %d: sign-on %d %s" % (n, r.status, doc))
            all_signed_on.wait(120)
            if r.status != 200:
                return
            for k in range(ROUNDS):
                group = GROUPS[(n + k) % len(GROUPS)]
                r, doc = timed(c, "GET", "/api/hosts?group=" + group, api)
                names = [h["name"] for h in doc["hosts"]] if r.status == 200 else None
                if names != want_hosts[group]:
                    failures.append("session %d: hosts of %r: %s" % (n, group, names))
                r, doc = timed(c, "GET", "/api/host-definitions", api)
                if r.status != 200 or sorted(doc["names"]) != want_names:
                    failures.append("session %d: host definitions %d" % (n, r.status))
                timed(c, "GET", "/api/config", baseline)
            done.wait(120)
            c.request("DELETE", "/api/session")
        except Exception as e:  # noqa: BLE001
            failures.append("session %d: %r" % (n, e))
        finally:
            c.close()

    threads = [threading.Thread(target=session, args=(first + i,)) for i in range(count)]
    for t in threads:
        t.start()
    all_signed_on.wait(120)
    signed_on.wait(120)
    while (len(api) < 2 * ROUNDS * count or len(baseline) < ROUNDS * count) and \
            any(t.is_alive() for t in threads):
        time.sleep(0.05)
    results.put((list(failures), list(api), list(baseline)))
    measured.wait(120)
    done.set()
    for t in threads:
        t.join(120)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "native")
    sample = os.path.join(ROOT, "tools", "server", "sample-config.json")
    config = harness.expected_lists(sample)
    want_names = sorted(config["hostDefinitions"])
    want_hosts = {g: [h["text1"] for h in config["hostInfo"] if not g or h.get("group") == g]
                  for g in GROUPS}
    # The sample server takes 64 connections from one address; every session
    # here comes from the console's one.
    with open(sample) as f:
        server_config = json.load(f)
    server_config["maxConnectionsPerAddress"] = SESSIONS + 16
    config_file = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
    json.dump(server_config, config_file)
    config_file.close()
    os.chmod(config_file.name, 0o600)
    server = harness.ReferenceServer(os.path.join(build, "tools", "server", "tvbase-server"),
                                     config_file.name)
    console = harness.Console(os.path.join(build, "tools", "web", "tvbase-web"), server.port,
                              "--threads", "64", "--max-sessions-per-address", str(SESSIONS))
    # The clients in several processes, so that one interpreter's lock does not
    # stand in line with the console.
    ctx = multiprocessing.get_context("fork")
    signed_on = ctx.Barrier(CLIENT_PROCESSES + 1)
    measured = ctx.Event()
    results = ctx.Queue()
    per_process = SESSIONS // CLIENT_PROCESSES
    targets = (console, server.port, want_names, want_hosts, signed_on, measured, results)
    procs = [ctx.Process(target=client_process, args=(k * per_process, per_process, *targets))
             for k in range(CLIENT_PROCESSES)]
    began = time.monotonic()
    for p in procs:
        p.start()
    signed_on.wait(120)
    sign_on_took = time.monotonic() - began
    front = console.proc.pid
    workers = children_of(front)
    front_rss, front_pss = memory_of(front)
    worker_mem = [memory_of(w) for w in workers]
    failures, api, baseline = [], [], []
    for _ in procs:
        f, a_, b_ = results.get(timeout=180)
        failures += f
        api += a_
        baseline += b_
    # Memory again at the end of the reading, every session still open.
    peak = max(front_pss + sum(p for _, p in worker_mem),
               sum(memory_of(p)[1] for p in [front] + children_of(front)))
    measured.set()
    for p in procs:
        p.join(120)
    console.stop()
    server.stop()
    os.unlink(config_file.name)
    mib = 1024.0
    print("sessions signed on at once: %d (%d workers) in %.2f s"
          % (SESSIONS - len([f for f in failures if "sign-on" in f]), len(workers), sign_on_took))
    print("API calls on the job server: %d, p50 %.1f ms, p99 %.1f ms, max %.1f ms"
          % (len(api), 1000 * statistics.median(api), 1000 * percentile(api, 99),
             1000 * max(api)))
    print("baseline GET /api/config (front only): %d, p50 %.1f ms, p99 %.1f ms"
          % (len(baseline), 1000 * statistics.median(baseline), 1000 * percentile(baseline, 99)))
    print("p99 ratio (job-server calls / baseline): %.2f"
          % (percentile(api, 99) / percentile(baseline, 99)))
    print("memory: front RSS %.1f MiB PSS %.1f MiB; workers RSS %.1f MiB PSS %.1f MiB "
          "(%.2f MiB PSS each); total PSS %.1f MiB (peak %.1f MiB)"
          % (front_rss / mib, front_pss / mib, sum(r for r, _ in worker_mem) / mib,
             sum(p for _, p in worker_mem) / mib,
             sum(p for _, p in worker_mem) / mib / max(1, len(worker_mem)),
             (front_pss + sum(p for _, p in worker_mem)) / mib, peak / mib))
    for f in failures[:10]:
        print(f)
    print("lists right: %s (%d failures)" % ("yes" if not failures else "no", len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
