"""The console's settings that shape what a signed-on user sees and may do: who
may start multi-host processing, and the words for the host states."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]
PASSWORDS = {"alice": "demo-alice-1", "bob": "demo-bob-2", "operator": "demo-operator-3"}


class RolesTest(unittest.TestCase):
    def setUp(self):
        self.server = harness.ReferenceServer(SERVER, CONFIG, log=True)
        self.addCleanup(self.server.stop)

    def signed_on(self, console, user):
        c = harness.Client(console)
        self.addCleanup(c.close)
        r, doc = c.sign_on(user, PASSWORDS[user], port=self.server.port)
        self.assertEqual(r.status, 200, doc)
        return c, doc

    def starts_sent(self, user):
        peer = self.server.peer_of(user)
        return [line for line in self.server.log().splitlines()
                if "peer=%s " % peer in line and "command=CMD_START_MULTI_HOST" in line]

    def test_who_may_start_multi_host_processing(self):
        # (console options, user, may start)
        cases = [
            ((), "alice", True),
            (("--multi-host-user", "operator"), "operator", True),
            (("--multi-host-user", "operator"), "alice", False),
            (("--multi-host-user", "bob", "--multi-host-user", "operator"), "bob", True),
            # Names match exactly: neither a prefix nor a longer name.
            (("--multi-host-user", "alic"), "alice", False),
            (("--multi-host-user", "alice2"), "alice", False),
        ]
        for options, user, may in cases:
            with self.subTest(options=options, user=user):
                console = harness.Console(WEB, self.server.port, *options)
                self.addCleanup(console.stop)
                c, doc = self.signed_on(console, user)
                self.assertIs(doc["mayStartMultiHost"], may, doc)
                r, server_doc = c.request("GET", "/api/server")
                self.assertIs(server_doc["mayStartMultiHost"], may, server_doc)
                before = len(self.starts_sent(user))
                r, started = c.request("POST", "/api/multi-host", {"name": "logistics-jp"})
                if may:
                    self.assertNotIn("multiHostRefusal", doc)
                    self.assertEqual(r.status, 200, started)
                    self.assertEqual(len(self.starts_sent(user)), before + 1, self.server.log())
                else:
                    self.assertIn(user, doc["multiHostRefusal"])
                    self.assertEqual(r.status, 403, started)
                    self.assertEqual(started["error"]["name"], "notPermitted")
                    self.assertEqual(started["error"]["meaning"], doc["multiHostRefusal"])
                    # The refusal is the console's: the job server hears nothing of it,
                    # and the session goes on.
                    r, _ = c.request("GET", "/api/environment")
                    self.assertEqual(r.status, 200)
                    self.assertEqual(len(self.starts_sent(user)), before, self.server.log())
                console.stop()


class StateWordsTest(unittest.TestCase):
    def setUp(self):
        self.server = harness.ReferenceServer(SERVER, CONFIG)
        self.addCleanup(self.server.stop)

    def config(self, *options):
        console = harness.Console(WEB, self.server.port, *options)
        self.addCleanup(console.stop)
        c = harness.Client(console)
        self.addCleanup(c.close)
        r, doc = c.request("GET", "/api/config")
        self.assertEqual(r.status, 200, doc)
        return doc["stateWords"]

    def test_words_default_and_replaced(self):
        self.assertEqual(self.config(), {"0": "stopped", "1": "running", "2": "waiting"})
        self.assertEqual(
            self.config("--state-word", "1=läuft", "--state-word", "2=wartet",
                        "--state-word", "2=en attente", "--state-word", "0=" + "é" * 16),
            {"0": "é" * 16, "1": "läuft", "2": "en attente"})

    def test_a_bad_word_is_a_usage_error(self):
        cases = [b"3=x", b"01=x", b"1", b"=x", b"x=y", b"1=", b"1=" + b"a" * 33,
                 b"1=" + "é".encode() * 16 + b"a", b"1=a\tb", b"1=a\x7fb", b"1=\xc2\x85",
                 b"1=\xff", b"1=\xc3", b"1=\xc0\xaf", b"1=\xed\xa0\x80"]
        for word in cases:
            with self.subTest(word=word):
                run = subprocess.run([os.fsencode(WEB), b"--port", b"0", b"--state-word", word],
                                     capture_output=True, text=True, errors="replace",
                                     timeout=30, env=dict(os.environ,
                                                          TVBASE_WRAPPING_KEY_PHRASE="x"))
                self.assertEqual(run.returncode, 2, run)
                self.assertIn("--state-word", run.stderr)
                self.assertNotIn("listening", run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
