"""The console's sessions over their lifetime, seen from HTTP, from the job
server's log and from the program's exit: the sign-on throttle, the idle time
and its refresh, the sign-off on the way out, a server that dies or is too old."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CLI = os.environ["TVBASE_CLI"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]


class SessionTest(unittest.TestCase):
    """Each test starts its own server and console: the throttle, the idle time
    and the server's log are per process, and no test may see another's."""

    def start(self, *console_args, config=CONFIG, log=False):
        server = harness.ReferenceServer(SERVER, config, log=log)
        self.addCleanup(server.stop)
        console = harness.Console(WEB, server.port, *console_args)
        self.addCleanup(console.stop)
        return server, console

    def client(self, console):
        c = harness.Client(console)
        self.addCleanup(c.close)
        return c

    def logouts(self, server, peer):
        return len(re.findall(r"peer=%s user=\S+ command=CMD_LOGOUT .*status=0" % re.escape(peer),
                              server.log()))

    def wait_closed(self, server, peer):
        closed = server.wait_for_log(r"peer=%s closed" % re.escape(peer))
        self.assertTrue(closed, "the console's connection %s is never closed:\n%s"
                        % (peer, server.log()))

    def test_refused_passwords_count_toward_the_throttle(self):
        server, console = self.start("--max-signon-failures", "3")
        c = self.client(console)
        for attempt in range(3):
            r, doc = c.sign_on("bob", "not-bobs-password", port=server.port)
            self.assertEqual(r.status, 401, (attempt, doc))
        # The right password now: the address has used up its attempts.
        r, doc = c.sign_on("bob", "demo-bob-2", port=server.port)
        self.assertEqual(r.status, 429, doc)
        self.assertEqual(doc["error"]["name"], "throttled")
        self.assertGreaterEqual(int(r.getheader("Retry-After")), 1)

    def test_requests_keep_a_session_alive_past_the_idle_time(self):
        server, console = self.start("--idle-timeout", "2")
        c = self.client(console)
        r, doc = c.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        # Five seconds of use, more than twice the idle time, one request every
        # half second: each refreshes the session, so none finds it ended.
        began = time.monotonic()
        while time.monotonic() - began < 5:
            r, doc = c.request("GET", "/api/server")
            self.assertEqual(r.status, 200, "after %.1f s: %s" % (time.monotonic() - began, doc))
            time.sleep(0.5)

    def test_an_idle_session_signs_off_from_its_server(self):
        server, console = self.start("--idle-timeout", "1", log=True)
        c = self.client(console)
        r, doc = c.sign_on("operator", "demo-operator-3", port=server.port)
        self.assertEqual(r.status, 200, doc)
        peer = server.peer_of("operator")
        self.wait_closed(server, peer)
        self.assertEqual(self.logouts(server, peer), 1, server.log())
        r, doc = c.request("GET", "/api/server")
        self.assertEqual(r.status, 401, doc)

    def test_sigterm_signs_every_session_off_and_exits_0(self):
        server, console = self.start(log=True)
        users = [("alice", "demo-alice-1"), ("bob", "demo-bob-2"),
                 ("operator", "demo-operator-3")]
        for user, password in users:
            r, doc = self.client(console).sign_on(user, password, port=server.port)
            self.assertEqual(r.status, 200, doc)
        peers = [server.peer_of(user) for user, _ in users]
        console.proc.send_signal(signal.SIGTERM)
        self.assertEqual(console.proc.wait(15), 0, console.stop())
        for (user, _), peer in zip(users, peers):
            with self.subTest(user=user):
                self.wait_closed(server, peer)
                self.assertEqual(self.logouts(server, peer), 1, server.log())

    def test_a_server_that_dies_is_marked_not_answering(self):
        server, console = self.start()
        c = self.client(console)
        r, doc = c.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        server.stop()
        r, doc = c.request("GET", "/api/environment")
        self.assertEqual(r.status, 502, doc)
        self.assertIs(doc.get("serverAnswering"), False, doc)
        self.assertNotIn("sessionEnded", doc)
        # 1125: the server closed the connection; 1122: it reset it.
        self.assertIn(doc["error"]["code"], (1122, 1125), doc)
        code = doc["error"]["code"]
        # The session stays, and the next call within 5 s is answered at once.
        r, doc = c.request("GET", "/api/environment")
        self.assertEqual(r.status, 503, doc)
        self.assertEqual((doc["error"]["name"], doc["error"]["code"]), ("notAnswering", code))
        r, doc = c.request("GET", "/api/server")
        self.assertEqual(r.status, 200, doc)

    def test_an_old_server_takes_user_names_of_20_characters_as_the_library_does(self):
        server, console = self.start(config=harness.fixture("old-server-config.json"))
        cases = [("twenty-characters-20", "old-server-1", 200, 0),
                 ("twenty-one-characters", "old-server-2", 401, -18)]
        for user, password, status, code in cases:
            with self.subTest(user=user):
                r, doc = self.client(console).sign_on(user, password, port=server.port)
                self.assertEqual(r.status, status, doc)
                if code:
                    self.assertEqual(doc["error"]["code"], code, doc)
                else:
                    self.assertEqual(doc["protocolLevel"], 126, doc)
                    self.assertFalse(doc["extendedLayout"], doc)
                # The command-line client, through the library's own connect, agrees.
                cli = subprocess.run([CLI, "--host", "127.0.0.1", "--port", str(server.port),
                                      "--user", user, "--json", "probe"],
                                     capture_output=True, text=True, timeout=30)
                if code:
                    self.assertIn('"code": %d' % code, cli.stdout, cli)
                    self.assertNotEqual(cli.returncode, 0, cli)
                else:
                    self.assertEqual(cli.returncode, 0, cli)
                    self.assertIn('"protocolLevel": 126', cli.stdout, cli)


if __name__ == "__main__":
    unittest.main(verbosity=2)
