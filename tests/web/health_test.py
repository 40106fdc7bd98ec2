"""The console's health endpoints over HTTP: /livez while it serves, /readyz
while it also reaches its job server (503 naming the check that failed), both
without a session, under the console's Host policy, with nothing about the job
server or the versions in them, and a storm of probes that does not become a
storm of connects on the job server."""

import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]


def get(console, path, host=None, method="GET"):
    client = harness.Client(console)
    try:
        return client.request(method, path, headers={"Host": host} if host else None)
    finally:
        client.close()


def wait_for_status(console, path, status, timeout=20):
    """The answer once path answers with status; the last answer at the time-out."""
    deadline = time.monotonic() + timeout
    while True:
        r, doc = get(console, path)
        if r.status == status or time.monotonic() > deadline:
            return r, doc
        time.sleep(0.2)


class Health(unittest.TestCase):
    def setUp(self):
        self.server_port = harness.free_port()
        self.server = harness.ReferenceServer(SERVER, CONFIG, log=True, port=self.server_port)
        self.console = harness.Console(WEB, self.server_port, "--allow-host", "console.example")

    def tearDown(self):
        self.console.stop()
        self.server.stop()

    def test_live_and_ready_without_a_session_and_nothing_sensitive(self):
        version = subprocess.run([WEB, "--version"], capture_output=True, text=True,
                                 timeout=10).stdout.split()[-1]
        for path, expected in (("/livez", {"status": "live"}),
                               ("/readyz", {"status": "ready", "failed": [],
                                            "checks": {"assets": "ok", "server": "ok"}})):
            with self.subTest(path=path):
                r, doc = get(self.console, path)
                self.assertEqual(r.status, 200)
                self.assertEqual(doc, expected)
                self.assertIsNone(r.getheader("Set-Cookie"))
                self.assertEqual(r.getheader("Cache-Control"), "no-store")
                text = r.body.decode()
                for secret in (str(self.server_port), "127.0.0.1", version):
                    self.assertNotIn(secret, text)
                    self.assertFalse(any(secret in value for _, value in r.getheaders()
                                         if _.lower() != "content-length"), secret)
                conn = self.console.connection()
                conn.request("HEAD", path)
                head = conn.getresponse()
                self.assertEqual(head.status, 200)
                self.assertEqual(head.read(), b"")
                conn.close()

    def test_other_methods_are_refused(self):
        for path in ("/livez", "/readyz"):
            for method in ("POST", "DELETE", "PUT"):
                with self.subTest(path=path, method=method):
                    r, doc = get(self.console, path, method=method)
                    self.assertEqual(r.status, 405)
                    self.assertEqual(doc["error"]["name"], "httpError")

    def test_the_host_policy_holds(self):
        cases = (("console.example", 200), ("localhost", 200),
                 ("127.0.0.1:%d" % self.console.port, 200), ("elsewhere.example", 421))
        for path in ("/livez", "/readyz"):
            for host, status in cases:
                with self.subTest(path=path, host=host):
                    r, doc = get(self.console, path, host=host)
                    self.assertEqual(r.status, status)
                    if status != 200:
                        self.assertEqual(doc["error"]["name"], "misdirected")

    def test_ready_follows_the_job_server_down_and_back(self):
        self.assertEqual(get(self.console, "/readyz")[0].status, 200)
        self.server.stop()
        r, doc = wait_for_status(self.console, "/readyz", 503)
        self.assertEqual(r.status, 503)
        self.assertEqual(doc, {"status": "not ready", "failed": ["server"],
                               "checks": {"assets": "ok", "server": "failed"}})
        # The process still serves.
        self.assertEqual(get(self.console, "/livez")[0].status, 200)
        self.server = harness.ReferenceServer(SERVER, CONFIG, log=True, port=self.server_port)
        r, doc = wait_for_status(self.console, "/readyz", 200)
        self.assertEqual(r.status, 200)
        self.assertEqual(doc["failed"], [])

    def test_a_probe_storm_makes_few_connects(self):
        self.assertEqual(get(self.console, "/readyz")[0].status, 200)
        opened = lambda: len(re.findall(r" opened$", self.server.log(), re.M))  # noqa: E731
        before = opened()
        statuses = []
        start = time.monotonic()

        def prober():
            client = harness.Client(self.console)
            for _ in range(25):
                statuses.append(client.request("GET", "/readyz")[0].status)
            client.close()

        threads = [threading.Thread(target=prober) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        elapsed = time.monotonic() - start
        self.assertEqual(statuses, [200] * 200)
        # One connect per two seconds of answers kept, and one at each end.
        self.assertLessEqual(opened() - before, int(elapsed / 2) + 2)


if __name__ == "__main__":
    unittest.main()
