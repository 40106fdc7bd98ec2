"""The cost of the live Hosts view: 50 signed-on console sessions, each polling
GET /api/hosts every 5 s as an open Hosts page does, against the reference
server holding 32767 host records. The 50 pollers are spread over the
interval as 50 browsers opened at different moments would be. Over the
measured stretch it prints the console's CPU (the front and every session
worker) and the job server's, each per minute of wall time and per poll, the
console's share of the two, the answers' median and p95 latency and their
size, and the console's memory once every page has had its lists; every
answer must be the whole list.

    python3 bench/web_live_bench.py BUILD_DIR [--seconds 60] [--sessions 50]
        [--interval 5] [--cpus 2,3]

--cpus puts the console and the server (every thread, and the workers the
console starts) on those processors, and the pollers on the others.
"""

import argparse
import http.client
import json
import multiprocessing
import os
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import harness  # noqa: E402
from benchlib import (children_of, cpu_seconds, host_records, memory_of, percentile,  # noqa: E402
                      pin, tree_cpu_seconds)

RECORDS = 32767
USERS = [("alice", "demo-alice-1"), ("bob", "demo-bob-2"), ("operator", "demo-operator-3")]
CLIENT_PROCESSES = 10


def server_configuration(sessions):
    """The sample configuration with RECORDS host records in its groups, each
    carrying the fields a sample record carries, so that an answer is as large
    as a real list of that length."""
    with open(os.path.join(ROOT, "tools", "server", "sample-config.json")) as f:
        config = json.load(f)
    groups = sorted({h["group"] for h in config["hostInfo"] if h.get("group")})
    hosts = host_records(RECORDS, groups)
    for i, h in enumerate(hosts):
        h.update({"ipv6": "2001:db8:a:%x::%x" % (i >> 8, i & 0xff), "value1": 1000 + i,
                  "value2": 60, "values": [1, 2, 3, 0, 0, 0, 0, 0, 0, i]})
    config["hostInfo"] = hosts
    # Every session's connection comes from the console's one address.
    config["maxConnectionsPerAddress"] = sessions + 16
    return config


def poll(client):
    """(seconds, body) of one GET /api/hosts, timed from the request to the last
    byte of the body: what a page waits for before it can parse."""
    for attempt in (0, 1):
        started = time.monotonic()
        try:
            client.conn.request("GET", "/api/hosts", headers={"Cookie": client.cookie})
            response = client.conn.getresponse()
            body = response.read()
            return time.monotonic() - started, response.status, body
        except (http.client.RemoteDisconnected, ConnectionResetError,
                BrokenPipeError):
            # The console closed the kept connection after its idle time, as it
            # does for a browser between two polls: the browser opens another.
            client.conn.close()
            client.conn = client.console.connection()
            if attempt:
                raise
    raise AssertionError("unreachable")


def whole_list(status, body):
    if status != 200:
        return "status %d: %s" % (status, body[:200])
    doc = json.loads(body)
    names = [h["name"] for h in doc["hosts"]]
    if doc["count"] != RECORDS or len(names) != RECORDS or names[0] != "host-00000" \
            or names[-1] != "host-%05d" % (RECORDS - 1):
        return "a list of %d (count %r)" % (len(names), doc["count"])
    return None


def client_process(first, count, sessions, console, server_port, interval, seconds,
                   shared, results):
    """Sessions first .. first+count-1, one thread each."""
    signed_on, go, start_at, polled, measured = shared
    lock = threading.Lock()
    failures, latencies, sizes = [], [], []
    ready = threading.Barrier(count + 1)
    polled_here = threading.Barrier(count + 1)
    may_log_out = threading.Event()

    def failed(n, what):
        with lock:
            failures.append("session %d: %s" % (n, what))

    def session(n):
        c = harness.Client(console)
        ok = False
        try:
            user, password = USERS[n % len(USERS)]
            r, doc = c.sign_on(user, password, port=server_port)
            ok = r.status == 200
            if not ok:
                failed(n, "sign-on %d %s" % (r.status, doc))
        except Exception as e:  # noqa: BLE001
            failed(n, "sign-on %r" % e)
        ready.wait(180)
        go.wait(180)
        try:
            due = start_at.value + interval * n / sessions
            end = start_at.value + seconds
            while ok and due < end:
                time.sleep(max(0.0, due - time.monotonic()))
                took, status, body = poll(c)
                wrong = whole_list(status, body)
                with lock:
                    latencies.append(took)
                    sizes.append(len(body))
                if wrong:
                    failed(n, wrong)
                due += interval
                # A poll that ran past the next one's time is not made up for:
                # the page sets its next timer when an answer is in.
                while due < time.monotonic():
                    due += interval
        except Exception as e:  # noqa: BLE001
            failed(n, repr(e))
        polled_here.wait(seconds + 180)
        may_log_out.wait(180)
        try:
            if ok:
                c.request("DELETE", "/api/session")
        except Exception:  # noqa: BLE001
            pass  # the readings are taken; a lost log-out changes none of them
        finally:
            c.close()

    threads = [threading.Thread(target=session, args=(first + i,)) for i in range(count)]
    for t in threads:
        t.start()
    try:
        ready.wait(180)
        signed_on.wait(180)
        polled_here.wait(seconds + 180)
        polled.wait(seconds + 180)
        measured.wait(180)
    finally:
        may_log_out.set()
        for t in threads:
            t.join(60)
        results.put((failures, latencies, sizes))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--seconds", type=float, default=60.0, help="the measured stretch")
    parser.add_argument("--sessions", type=int, default=50)
    parser.add_argument("--interval", type=float, default=5.0, help="between a page's polls")
    parser.add_argument("--cpus", help="processors for the console and the server, e.g. 2,3")
    args = parser.parse_args()
    if args.sessions < CLIENT_PROCESSES or args.sessions % CLIENT_PROCESSES:
        parser.error("--sessions: a multiple of %d" % CLIENT_PROCESSES)

    work = tempfile.TemporaryDirectory()
    config_path = os.path.join(work.name, "config.json")
    fd = os.open(config_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(server_configuration(args.sessions), f)
    server = harness.ReferenceServer(os.path.join(args.build, "tools", "server",
                                                  "tvbase-server"), config_path)
    console = harness.Console(os.path.join(args.build, "tools", "web", "tvbase-web"),
                              server.port, "--max-sessions-per-address", str(args.sessions))
    if args.cpus:
        measured_cpus = {int(c) for c in args.cpus.split(",")}
        pin(server.proc.pid, measured_cpus)
        pin(console.proc.pid, measured_cpus)
        os.sched_setaffinity(0, (os.sched_getaffinity(0) - measured_cpus) or measured_cpus)

    # The pollers in several processes, so that one interpreter's lock does not
    # stand in line with the answers.
    ctx = multiprocessing.get_context("fork")
    signed_on = ctx.Barrier(CLIENT_PROCESSES + 1)
    polled = ctx.Barrier(CLIENT_PROCESSES + 1)
    go, measured = ctx.Event(), ctx.Event()
    start_at = ctx.Value("d", 0.0)
    results = ctx.Queue()
    shared = (signed_on, go, start_at, polled, measured)
    per_process = args.sessions // CLIENT_PROCESSES
    procs = [ctx.Process(target=client_process,
                         args=(k * per_process, per_process, args.sessions, console, server.port,
                               args.interval, args.seconds, shared, results))
             for k in range(CLIENT_PROCESSES)]
    failures, latencies, sizes = [], [], []
    try:
        for p in procs:
            p.start()
        # Every session signed on before the stretch begins: sign-on's CPU is
        # not the live view's.
        signed_on.wait(180)
        workers = len(children_of(console.proc.pid))
        # The workers before any list: what a list leaves behind is the rest.
        idle = [memory_of(p)[0] for p in children_of(console.proc.pid)]
        start_at.value = time.monotonic() + 0.5
        go.set()
        time.sleep(max(0.0, start_at.value - time.monotonic()))
        began = time.monotonic()
        console_before = tree_cpu_seconds(console.proc.pid)
        front_before = cpu_seconds(console.proc.pid)
        server_before = cpu_seconds(server.proc.pid, children=True)
        # The readings end when the last poll is answered, before any session
        # logs out.
        polled.wait(args.seconds + 180)
        console_after = tree_cpu_seconds(console.proc.pid)
        front_after = cpu_seconds(console.proc.pid)
        server_after = cpu_seconds(server.proc.pid, children=True)
        ended = time.monotonic()
        # What the console holds with every page open and every list asked for.
        memory = [memory_of(p) for p in [console.proc.pid] + children_of(console.proc.pid)]
        measured.set()
        for _ in procs:
            f, lat, size = results.get(timeout=240)
            failures += f
            latencies += lat
            sizes += size
        for p in procs:
            p.join(60)
    finally:
        for p in procs:
            if p.is_alive():
                p.terminate()
        console.stop()
        server.stop()
        work.cleanup()

    wall = ended - began
    console_cpu, server_cpu = console_after - console_before, server_after - server_before
    front_cpu = front_after - front_before
    polls = len(latencies)
    print("live hosts view: %d sessions polling GET /api/hosts every %g s, %d host records, "
          "%.1f s of wall time, %d polls (%d workers)%s"
          % (args.sessions, args.interval, RECORDS, wall, polls, workers,
             ", console and server on processors " + args.cpus if args.cpus else ""))
    if polls:
        print("  console CPU (front and workers)  %8.2f s per minute   %7.1f ms per poll"
              % (60 * console_cpu / wall, 1000 * console_cpu / polls))
        print("    of which the front             %8.2f s per minute   %7.1f ms per poll"
              % (60 * front_cpu / wall, 1000 * front_cpu / polls))
        print("  job server CPU                   %8.2f s per minute   %7.1f ms per poll"
              % (60 * server_cpu / wall, 1000 * server_cpu / polls))
        print("  console's share of the two       %8.2f   (console / job server %.2f)"
              % (console_cpu / (console_cpu + server_cpu) if console_cpu + server_cpu else 0,
                 console_cpu / server_cpu if server_cpu else float("nan")))
        print("  answer latency                   median %.1f ms   p95 %.1f ms   max %.1f ms"
              % (1000 * statistics.median(latencies), 1000 * percentile(latencies, 95),
                 1000 * max(latencies)))
        print("  console memory, polls answered   front RSS %.0f MiB, workers RSS %.0f MiB "
              "(%.0f MiB each), PSS of all %.0f MiB"
              % (memory[0][0] / 1024, sum(r for r, _ in memory[1:]) / 1024,
                 sum(r for r, _ in memory[1:]) / 1024 / max(1, len(memory) - 1),
                 sum(p for _, p in memory) / 1024))
        print("  a worker's RSS                   %.1f MiB signed on, %.1f MiB after its lists "
              "(largest %.1f MiB)"
              % (sum(idle) / 1024 / max(1, len(idle)),
                 sum(r for r, _ in memory[1:]) / 1024 / max(1, len(memory) - 1),
                 max([r for r, _ in memory[1:]] or [0]) / 1024))
        print("  answer size                      %d bytes (%.1f bytes a record)"
              % (statistics.median(sizes), statistics.median(sizes) / RECORDS))
    for f in failures[:10]:
        print("  " + f)
    print("  lists whole: %s (%d failures)" % ("yes" if not failures else "no", len(failures)))
    return 1 if failures or not polls else 0


if __name__ == "__main__":
    sys.exit(main())
