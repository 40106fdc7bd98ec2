"""50 browser sessions at once against the reference server: every list each
one reads is the whole and right list, whatever the others read meanwhile."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

SESSIONS = 50
ROUNDS = 4
USERS = [("alice", "demo-alice-1"), ("bob", "demo-bob-2"), ("operator", "demo-operator-3")]
GROUPS = ["", "logistics-jp", "billing-west"]


def main():
    config = harness.expected_lists(os.environ["TVBASE_SAMPLE_CONFIG"])
    want_names = sorted(config["hostDefinitions"])
    want_hosts = {g: [h["text1"] for h in config["hostInfo"] if not g or h.get("group") == g]
                  for g in GROUPS}
    server = harness.ReferenceServer(os.environ["TVBASE_SERVER"], os.environ["TVBASE_SAMPLE_CONFIG"])
    console = harness.Console(os.environ["TVBASE_WEB"], server.port, "--threads", "64",
                              "--max-sessions-per-address", str(SESSIONS))
    failures = []
    lock = threading.Lock()
    start = threading.Barrier(SESSIONS)

    def fail(text):
        with lock:
            failures.append(text)

    def session(n):
        c = harness.Client(console)
        try:
            user, password = USERS[n % len(USERS)]
            start.wait(30)
            r, doc = c.sign_on(user, password, port=server.port)
            if r.status != 200:
                return fail("session %d: sign-on %d %s" % (n, r.status, doc))
            for k in range(ROUNDS):
                group = GROUPS[(n + k) % len(GROUPS)]
                r, doc = c.request("GET", "/api/hosts?group=" + group)
                names = [h["name"] for h in doc["hosts"]] if r.status == 200 else None
                if names != want_hosts[group] or doc["count"] != len(names):
                    return fail("session %d: hosts of %r: %s" % (n, group, names))
                r, doc = c.request("GET", "/api/host-definitions")
                if r.status != 200 or sorted(doc["names"]) != want_names or \
                        doc["names"][0] != "DEFAULT" or doc["count"] != len(want_names):
                    return fail("session %d: host definitions %d" % (n, r.status))
                if k == 1:
                    r, doc = c.request("POST", "/api/multi-host", {"name": group})
                    if r.status != 200:
                        return fail("session %d: multi-host %d" % (n, r.status))
            r, doc = c.request("DELETE", "/api/session")
            if r.status != 200 or not doc["loggedOut"]:
                fail("session %d: log out %d %s" % (n, r.status, doc))
        except Exception as e:  # noqa: BLE001
            fail("session %d: %r" % (n, e))
        finally:
            c.close()

    began = time.monotonic()
    threads = [threading.Thread(target=session, args=(n,)) for n in range(SESSIONS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    took = time.monotonic() - began
    console.stop()
    server.stop()
    if any(t.is_alive() for t in threads):
        failures.append("sessions still running after 120 s")
    for f in failures[:20]:
        print(f)
    calls = SESSIONS * (2 + ROUNDS * 2 + 1)
    print("%d sessions, %d API calls in %.2f s" % (SESSIONS, calls, took))
    print("%d passed, %d failed" % (SESSIONS - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
