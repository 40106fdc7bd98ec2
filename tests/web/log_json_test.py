"""--log-format json for the reference server and the console: each started
with it, a scripted session through the console, and every line either writes
to its log parsed as one JSON object and checked field by field; start-up
lines too, and never a password or the key phrase."""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]
PASSWORD = "demo-alice-1"
WRONG = "not-Alices-9Q"
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def records(test, text):
    """Each line as its object, after checking the shape every line has."""
    docs = []
    for line in text.splitlines():
        doc = json.loads(line)
        test.assertIsInstance(doc, dict, line)
        test.assertEqual(list(doc)[:3], ["time", "level", "event"], line)
        test.assertRegex(doc["time"], TIME)
        test.assertIn(doc["level"], ("info", "warn", "error"))
        for secret in (PASSWORD, WRONG, harness.KEY_PHRASE):
            test.assertNotIn(secret, line)
        docs.append(doc)
    return docs


def having(docs, **fields):
    return [d for d in docs if all(d.get(k) == v for k, v in fields.items())]


class JsonLogs(unittest.TestCase):
    def test_a_session_through_the_console(self):
        # A copy every user can read: the server warns about it at start.
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as copy, \
                open(CONFIG) as original:
            copy.write(original.read())
        self.addCleanup(os.unlink, copy.name)
        os.chmod(copy.name, 0o644)
        server = harness.ReferenceServer(SERVER, copy.name, log=True,
                                         extra=("--log-format", "json"))
        console = harness.Console(WEB, server.port, "--log-format", "json")
        try:
            c = harness.Client(console)
            self.assertEqual(c.sign_on(password=WRONG, port=server.port)[0].status, 401)
            self.assertEqual(c.sign_on(port=server.port)[0].status, 200)
            self.assertEqual(c.request("GET", "/api/hosts")[0].status, 200)
            self.assertEqual(c.request("DELETE", "/api/session")[0].status, 200)
            self.assertEqual(c.request("GET", "/api/hosts")[0].status, 401)
            self.assertEqual(c.request("GET", "/livez",
                                       headers={"Host": "elsewhere.example"})[0].status, 421)
            c.close()
            self.assertTrue(server.wait_for_log(r'"command":"CMD_LOGOUT"'))
        finally:
            web_log = console.stop()
            server.stop()
        server_docs = records(self, server.log())
        web_docs = records(self, web_log)

        # The server: the file's mode warned about at start, each request,
        # the refused password, the connections and the stop.
        self.assertTrue(having(server_docs, level="warn", event="configuration warning"))
        signons = having(server_docs, event="request", command="CMD_SIGNON_PASSWORD")
        self.assertEqual(len(signons), 2, signons)
        refused, accepted = signons
        self.assertEqual(refused["named"], "alice")
        self.assertNotIn("user", refused)
        self.assertNotEqual(refused["status"], 0)
        self.assertEqual((accepted["user"], accepted["status"], accepted["level"]),
                         ("alice", 0, "info"))
        self.assertNotIn("named", accepted)
        self.assertRegex(accepted["peer"], r"^127\.0\.0\.1:\d+$")
        self.assertIn(accepted["layout"], ("legacy", "extended"))
        self.assertEqual(having(server_docs, event="request", command="CMD_LOGOUT",
                                user="alice", status=0, peer=accepted["peer"])[0]["level"],
                         "info")
        failure = having(server_docs, event="sign-on failure")
        self.assertEqual(len(failure), 1, failure)
        self.assertEqual((failure[0]["level"], failure[0]["name"],
                          failure[0]["connection_failures"]), ("warn", "alice", 1))
        self.assertIsInstance(failure[0]["wait_ms"], int)
        closed = having(server_docs, event="connection closed", peer=accepted["peer"])
        self.assertEqual(len(closed), 1, closed)
        self.assertIsInstance(closed[0]["requests"], int)
        self.assertGreaterEqual(closed[0]["requests"], 3)
        self.assertTrue(having(server_docs, event="connection opened", peer=accepted["peer"]))
        self.assertEqual(having(server_docs, event="stopping")[-1]["signal"], signal.SIGTERM)

        # The console: its refusals, with the browser's address and the status.
        self.assertEqual(
            [(d["status"], d["error"]) for d in having(web_docs, event="request refused")],
            [(401, "signOnFailed"), (401, "notSignedOn"), (421, "misdirected")])
        for d in having(web_docs, event="request refused"):
            self.assertEqual((d["level"], d["peer"]), ("warn", "127.0.0.1"))
        self.assertIn("alice", having(web_docs, error="signOnFailed")[0]["detail"])
        # Beside them, the audit trail's lines of the session, and nothing else.
        self.assertEqual([d["event"] for d in web_docs if d["event"] != "request refused"],
                         ["sign-on refused", "sign-on", "log-out"], web_docs)
        self.assertEqual(len(web_docs), 6, web_docs)

    def test_start_up_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            bad = os.path.join(folder, "bad.json")
            with open(bad, "w") as f:
                f.write('{"users": 7, "listenPort": 1}')
            os.chmod(bad, 0o600)
            cases = (
                ("server, a file refused", [SERVER, "--config", bad, "--log-format", "json"],
                 {}, "error", "configuration refused"),
                ("console, a bad option", [WEB, "--allow-host", "no such!", "--log-format", "json"],
                 {"TVBASE_WRAPPING_KEY_PHRASE": harness.KEY_PHRASE}, "error", "bad option"),
            )
            for name, args, env, level, event in cases:
                with self.subTest(name):
                    run = subprocess.run(args, capture_output=True, text=True, timeout=30,
                                         env=dict(os.environ, **env))
                    self.assertEqual(run.returncode, 2)
                    docs = records(self, run.stderr)
                    self.assertTrue(docs)
                    for d in docs:
                        self.assertEqual((d["level"], d["event"]), (level, event))
                        self.assertTrue(d["reason"])

    def test_a_reload_is_logged(self):
        server = harness.ReferenceServer(SERVER, CONFIG, log=True, extra=("--log-format", "json"))
        try:
            server.proc.send_signal(signal.SIGHUP)
            self.assertTrue(server.wait_for_log(r'"event":"configuration reloaded"'))
        finally:
            server.stop()
        reloaded = having(records(self, server.log()), event="configuration reloaded")
        self.assertEqual((reloaded[0]["level"], reloaded[0]["signal"]), ("info", "SIGHUP"))


if __name__ == "__main__":
    unittest.main()
