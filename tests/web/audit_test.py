"""The console's audit trail: one JSON line on standard error for each sign-on,
refusal, throttle, multi-host start, log-out and expiry of a scripted session,
read back field by field, in both log formats, with no secret anywhere in it."""

import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]

AUDIT_EVENTS = {"sign-on", "sign-on refused", "throttled", "server added", "server removed",
                "server not answering", "server answering", "multi-host start", "log-out",
                "idle expiry", "lifetime expiry"}
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def audit_lines(stderr):
    """The trail's lines, in order; every other line of standard error is left."""
    lines = []
    for line in stderr.splitlines():
        if not line.startswith("{"):
            continue
        doc = json.loads(line)
        if doc.get("event") in AUDIT_EVENTS:
            lines.append(doc)
    return lines


class AuditTrailTest(unittest.TestCase):
    def setUp(self):
        self.server = harness.ReferenceServer(SERVER, CONFIG)
        self.addCleanup(self.server.stop)

    def client(self, console):
        c = harness.Client(console)
        self.addCleanup(c.close)
        return c

    def scripted_session(self, log_format):
        """Runs the script; returns the console's standard error and the secrets
        it must not hold."""
        console = harness.Console(WEB, self.server.port, "--log-format", log_format,
                                  "--max-signon-failures", "2", "--idle-timeout", "2",
                                  "--session-lifetime", "5")
        port = self.server.port
        secrets = ["demo-alice-1", "demo-bob-2", "not-bobs-password", harness.KEY_PHRASE]
        try:
            # A sign-on, a start, a log-out.
            a = self.client(console)
            r, doc = a.sign_on("alice", "demo-alice-1", port=port)
            self.assertEqual(r.status, 200, doc)
            secrets += [a.cookie.split("=", 1)[1], a.csrf]
            r, doc = a.request("POST", "/api/multi-host", {"name": "logistics-jp"})
            self.assertEqual(r.status, 200, doc)
            r, doc = a.request("DELETE", "/api/session")
            self.assertEqual(r.status, 200, doc)
            # Two refused passwords, then the throttle.
            b = self.client(console)
            for _ in range(2):
                r, doc = b.sign_on("bob", "not-bobs-password", port=port)
                self.assertEqual(r.status, 401, doc)
            r, doc = b.sign_on("bob", "demo-bob-2", port=port)
            self.assertEqual(r.status, 429, doc)
            # One left alone past its idle time; one kept busy up to its lifetime.
            idle = self.client(console)
            r, doc = idle.sign_on("operator", "demo-operator-3", port=port)
            self.assertEqual(r.status, 200, doc)
            secrets += [idle.cookie.split("=", 1)[1], idle.csrf, "demo-operator-3"]
            busy = self.client(console)
            r, doc = busy.sign_on("alice", "demo-alice-1", port=port)
            self.assertEqual(r.status, 200, doc)
            secrets += [busy.cookie.split("=", 1)[1], busy.csrf]
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                r, doc = busy.request("GET", "/api/server")
                if r.status == 401:
                    break
                time.sleep(0.5)
            self.assertEqual(doc["error"]["name"], "sessionExpired", doc)
        finally:
            stderr = console.stop()
        return stderr, secrets

    def test_a_scripted_session_leaves_its_trail(self):
        server = "127.0.0.1:%d" % self.server.port
        # (event, level, user, code, has a session, connection)
        want = [
            ("sign-on", "info", "alice", 0, True, 1),
            ("multi-host start", "info", "alice", 0, True, 1),
            ("log-out", "info", "alice", 0, True, 1),
            ("sign-on refused", "warn", "bob", "3xxx", False, None),
            ("sign-on refused", "warn", "bob", "3xxx", False, None),
            ("throttled", "warn", "bob", None, False, None),
            ("sign-on", "info", "operator", 0, True, 1),
            ("sign-on", "info", "alice", 0, True, 1),
            ("idle expiry", "info", "operator", 0, True, 1),
            ("lifetime expiry", "info", "alice", 0, True, 1),
        ]
        for log_format in ("text", "json"):
            with self.subTest(log_format=log_format):
                stderr, secrets = self.scripted_session(log_format)
                for secret in secrets:
                    self.assertNotIn(secret, stderr)
                lines = audit_lines(stderr)
                self.assertEqual([line["event"] for line in lines], [w[0] for w in want], stderr)
                for line, (event, level, user, code, session, connection) in zip(lines, want):
                    self.assertRegex(line["time"], TIME)
                    self.assertEqual(list(line)[:3], ["time", "level", "event"], line)
                    self.assertEqual(line["level"], level, line)
                    self.assertEqual(line["peer"], "127.0.0.1", line)
                    self.assertEqual(line["user"], user, line)
                    self.assertEqual(line["server"], server, line)
                    if code == "3xxx":
                        self.assertTrue(3000 < line["code"] < 3100, line)
                    elif code is None:
                        self.assertIsNone(line["code"], line)
                    else:
                        self.assertEqual(line["code"], code, line)
                    if session:
                        self.assertIsInstance(line["session"], int, line)
                    else:
                        self.assertIsNone(line["session"], line)
                    self.assertEqual(line.get("connection"), connection, line)
                start = lines[1]
                self.assertEqual((start["name"], start["outcome"]), ("logistics-jp", "started"))
                # One session's lines share its id; another session has its own.
                self.assertEqual(len({lines[i]["session"] for i in (0, 1, 2)}), 1, lines)
                self.assertEqual(len({lines[i]["session"] for i in (0, 6, 7)}), 3, lines)
                self.assertEqual(lines[6]["session"], lines[8]["session"])
                self.assertEqual(lines[7]["session"], lines[9]["session"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
