"""What the console serves and whom it reaches, over HTTP only: its own names
(DNS rebinding), the origin of state changes, the job servers it may reach, the
sessions per address, the sign-on throttle, the session lifetime, strict JSON,
the cookie under TLS and the trail on standard error."""

import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]
SIGN_ON = {"host": "127.0.0.1", "user": "alice", "password": "demo-alice-1"}


def raw_request(port, data, timeout=10):
    """The first answer's status line to bytes sent as they are."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.split(b"\r\n", 1)[0]


class FromAddress(harness.Client):
    """A browser at another loopback address (the whole of 127/8 is this machine)."""

    def __init__(self, console, address):
        self.address = address
        super().__init__(console)
        self.conn = self.connection()

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.console.port, timeout=30,
                                          source_address=(self.address, 0))

    def request(self, *args, **kwargs):
        # The harness reconnects through the console's own connection.
        self.console_connection, self.console.connection = self.console.connection, self.connection
        try:
            return super().request(*args, **kwargs)
        finally:
            self.console.connection = self.console_connection


class Started(unittest.TestCase):
    def start(self, *console_args, config=CONFIG, log=False, tls=None):
        server = harness.ReferenceServer(SERVER, config, log=log)
        self.addCleanup(server.stop)
        console = harness.Console(WEB, server.port, *console_args, tls=tls)
        self.addCleanup(console.stop)
        return server, console

    def client(self, console):
        c = harness.Client(console)
        self.addCleanup(c.close)
        return c

    def log_of(self, console):
        console.stderr.seek(0)
        return console.stderr.read()


class NamesAndOriginsTest(Started):
    def test_only_the_consoles_own_names_are_served(self):
        server, console = self.start("--allow-host", "console.example",
                                     "--allow-host", "Ops.Example:443")
        p = console.port
        cases = [  # Host header, status
            ("127.0.0.1:%d" % p, 200), ("127.0.0.1", 200), ("localhost:%d" % p, 200),
            ("LocalHost", 200), ("[::1]:%d" % p, 200), ("console.example:%d" % p, 200),
            ("ops.example", 200), ("OPS.EXAMPLE:8443", 200),
            ("rebind.evil.example:%d" % p, 421), ("127.0.0.1.evil.example", 421),
            ("console.example.evil", 421), ("evil-console.example", 421), ("::1", 400),
            ("127.0.0.1:x", 400), ("[::1", 400), ("a b", 400), ("", 400),
        ]
        c = self.client(console)
        for host, status in cases:
            for path in ("/", "/api/config"):
                with self.subTest(host=host, path=path):
                    r, doc = c.request("GET", path, headers={"Host": host})
                    self.assertEqual(r.status, status, doc)
                    if status == 421:
                        self.assertEqual(doc["error"]["name"], "misdirected")
                        self.assertNotIn(b"<html", r.body.lower())
        for head, status in ((b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", b"400"),
                             (b"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n"
                              b"Connection: close\r\n\r\n", b"400")):
            with self.subTest(head=head):
                self.assertIn(b" " + status + b" ", raw_request(p, head))
        self.assertRegex(self.log_of(console),
                         r"peer=127\.0\.0\.1 refused 421 misdirected: .*rebind\.evil\.example")

    def test_a_rebound_name_reaches_neither_sign_on_nor_a_session(self):
        server, console = self.start()
        s = self.client(console)
        r, doc = s.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        evil = {"Host": "rebind.evil.example:%d" % console.port,
                "Origin": "http://rebind.evil.example:%d" % console.port}
        body = dict(SIGN_ON, port=server.port)
        for method, path, payload in (("POST", "/api/session", body),
                                      ("POST", "/api/multi-host", {"name": ""}),
                                      ("GET", "/api/server", None),
                                      ("DELETE", "/api/session", None)):
            with self.subTest(path=path, method=method):
                r, doc = s.request(method, path, payload, headers=evil)
                self.assertEqual(r.status, 421, doc)
        r, doc = s.request("GET", "/api/server")
        self.assertEqual(r.status, 200, doc)

    def test_state_changes_only_from_the_consoles_own_origin(self):
        server, console = self.start()
        own = "http://127.0.0.1:%d" % console.port
        cases = [  # Origin, allowed
            (None, True), (own, True), (own.upper(), True),
            ("null", False), ("http://evil.example", False), (own + "/", False),
            ("https://127.0.0.1:%d" % console.port, False), ("http://127.0.0.1", False),
            ("http://localhost:%d" % console.port, False),
        ]
        for origin, allowed in cases:
            with self.subTest(origin=origin):
                c = self.client(console)
                headers = {"Origin": origin}
                r, doc = c.request("POST", "/api/session", dict(SIGN_ON, port=server.port),
                                   headers=headers)
                self.assertEqual(r.status, 200 if allowed else 403, doc)
                if not allowed:
                    r, doc = c.sign_on(port=server.port)
                    self.assertEqual(r.status, 200, doc)
                else:
                    m = re.match(r"tvbase_session=([0-9a-f]+)", r.getheader("Set-Cookie"))
                    c.cookie, c.csrf = "tvbase_session=" + m.group(1), doc["csrfToken"]
                r, doc = c.request("POST", "/api/multi-host", {"name": ""}, headers=headers)
                self.assertEqual(r.status, 200 if allowed else 403, doc)
                r, doc = c.request("DELETE", "/api/session", headers=headers)
                self.assertEqual(r.status, 200 if allowed else 403, doc)
        self.assertRegex(self.log_of(console),
                         r"peer=127\.0\.0\.1 refused 403 forbidden: POST /api/session")


class ServersAndSessionsTest(Started):
    def test_only_the_listed_servers_are_reached_and_the_rest_refused_alike(self):
        silent = harness.silent_listener()
        self.addCleanup(silent.close)
        server, console = self.start("--allow-server", "LocalHost:%d" % 1)
        closed = harness.free_port()
        cases = [  # host, port, status
            ("127.0.0.1", server.port, 200),           # the --server
            ("localhost", 1, 502),                     # listed, nothing listens there
            ("127.0.0.1", server.port + 1 if server.port < 65535 else 1, 403),
            ("127.0.0.1", closed, 403),
            ("127.0.0.1", silent.getsockname()[1], 403),
            ("localhost", server.port, 403),           # the same server, but not listed so
            ("no-such-host.invalid", server.port, 403),
            ("10.255.255.1", server.port, 403),
        ]
        for host, port, status in cases:
            with self.subTest(host=host, port=port):
                began = time.monotonic()
                r, doc = self.client(console).sign_on(host=host, port=port)
                took = time.monotonic() - began
                self.assertEqual(r.status, status, doc)
                if status == 403:
                    self.assertEqual(doc["error"]["name"], "serverNotAllowed")
                    # The same words for each: nothing tells a closed port from an open one.
                    self.assertNotIn(str(port), doc["error"]["meaning"])
                    self.assertLess(took, 2.0)
        # Nothing connected to the silent listener.
        silent.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            silent.accept()
        self.assertRegex(self.log_of(console),
                         r"peer=127\.0\.0\.1 refused 403 serverNotAllowed: POST /api/session")

    def test_sessions_per_address_are_capped(self):
        server, console = self.start("--max-sessions-per-address", "3")
        held = []
        for n in range(3):
            c = self.client(console)
            r, doc = c.sign_on(port=server.port)
            self.assertEqual(r.status, 200, (n, doc))
            held.append(c)
        r, doc = self.client(console).sign_on(port=server.port)
        self.assertEqual(r.status, 503, doc)
        self.assertEqual(doc["error"]["name"], "tooManySessions")
        other = FromAddress(console, "127.0.0.2")
        self.addCleanup(other.close)
        r, doc = other.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        # One logged out frees its place; a session that ends on its own as well.
        r, doc = held[0].request("DELETE", "/api/session")
        self.assertEqual(r.status, 200, doc)
        r, doc = self.client(console).sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        r, doc = self.client(console).sign_on(port=server.port)
        self.assertEqual(r.status, 503, doc)
        self.assertRegex(self.log_of(console),
                         r"peer=127\.0\.0\.1 refused 503 tooManySessions")


class ThrottleTest(Started):
    def sign_on_count(self, server, user):
        return len(re.findall(r'user="%s" command=CMD_SIGNON_PASSWORD' % user, server.log()))

    def test_guesses_sent_at_once_are_checked_no_more_than_the_limit(self):
        server, console = self.start("--max-signon-failures", "5", log=True)
        statuses = []
        lock = threading.Lock()
        start = threading.Barrier(40)

        def guess(n):
            c = harness.Client(console)
            try:
                start.wait(30)
                r, _ = c.sign_on(password="guess-%d" % n, port=server.port)
                with lock:
                    statuses.append(r.status)
            finally:
                c.close()

        threads = [threading.Thread(target=guess, args=(n,)) for n in range(40)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(len(statuses), 40)
        self.assertLessEqual(statuses.count(401), 5, statuses)
        self.assertEqual(statuses.count(401) + statuses.count(429), 40, statuses)
        # The right password is throttled too, and goes nowhere.
        checked = self.sign_on_count(server, "alice")
        self.assertLessEqual(checked, 5, server.log())
        r, doc = self.client(console).sign_on(port=server.port)
        self.assertEqual(r.status, 429, doc)
        self.assertEqual(self.sign_on_count(server, "alice"), checked)
        self.assertRegex(self.log_of(console),
                         r'peer=127\.0\.0\.1 refused 429 throttled: user "alice"')

    def test_right_passwords_sent_at_once_beyond_the_limit_all_sign_on(self):
        server, console = self.start("--max-signon-failures", "2")
        statuses = []
        lock = threading.Lock()
        start = threading.Barrier(12)

        def sign_on():
            c = harness.Client(console)
            try:
                start.wait(30)
                r, doc = c.sign_on(port=server.port)
                with lock:
                    statuses.append((r.status, doc))
            finally:
                c.close()

        threads = [threading.Thread(target=sign_on) for _ in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual([status for status, _ in statuses], [200] * 12, statuses)

    def test_by_address_and_user_and_by_user(self):
        server, console = self.start("--max-signon-failures", "2",
                                     "--max-user-signon-failures", "4")
        here = self.client(console)
        cases = [  # who, user, password, status
            (here, "bob", "wrong-1", 401), (here, "bob", "wrong-2", 401),
            (here, "bob", "demo-bob-2", 429), (here, "BOB", "demo-bob-2", 429),
            # Others' guesses from this address do not refuse alice's right password.
            (here, "alice", "demo-alice-1", 200),
            (here, "operator", "wrong-1", 401), (here, "operator", "demo-operator-3", 200),
            # A success forgets this address's refusals for that user.
            (here, "operator", "wrong-2", 401), (here, "operator", "wrong-3", 401),
            (here, "operator", "demo-operator-3", 429),
        ]
        for who, user, password, status in cases:
            with self.subTest(user=user, password=password):
                r, doc = who.sign_on(user, password, port=server.port)
                self.assertEqual(r.status, status, doc)
                who.cookie = None
        # bob from two more addresses: with the two refusals above they reach the
        # user's limit of four, so bob then waits at every address.
        for address in ("127.0.0.2", "127.0.0.3"):
            c = FromAddress(console, address)
            self.addCleanup(c.close)
            r, doc = c.sign_on("bob", "wrong-3", port=server.port)
            self.assertEqual(r.status, 401, (address, doc))
        c = FromAddress(console, "127.0.0.4")
        self.addCleanup(c.close)
        r, doc = c.sign_on("bob", "demo-bob-2", port=server.port)
        self.assertEqual(r.status, 429, doc)
        r, doc = c.sign_on("alice", "demo-alice-1", port=server.port)
        self.assertEqual(r.status, 200, doc)

    def test_only_refused_passwords_count(self):
        silent = harness.silent_listener()
        self.addCleanup(silent.close)
        closed = harness.free_port()
        server, console = self.start(
            "--max-signon-failures", "2", "--server-timeout", "1",
            "--allow-server", "127.0.0.1:%d" % closed,
            "--allow-server", "127.0.0.1:%d" % silent.getsockname()[1],
            "--allow-server", "no-such-host.invalid:9")
        c = self.client(console)
        cases = [  # host, port, status; three of each, past the limit of two
            ("127.0.0.1", closed, 502), ("no-such-host.invalid", 9, 502),
            ("127.0.0.1", silent.getsockname()[1], 504),
        ]
        for host, port, status in cases:
            for attempt in range(3):
                with self.subTest(host=host, port=port, attempt=attempt):
                    r, doc = c.sign_on(password="wrong", host=host, port=port)
                    self.assertEqual(r.status, status, doc)
        r, doc = c.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        r, doc = self.client(console).sign_on(port=server.port, password="wrong")
        self.assertEqual(r.status, 401, doc)


class SessionAndInputTest(Started):
    def test_a_session_ends_at_its_lifetime_however_much_it_is_used(self):
        server, console = self.start("--session-lifetime", "3", log=True)
        c = self.client(console)
        signed_on = time.monotonic()  # before the console notes its sign-on time
        r, doc = c.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        self.assertEqual(doc["lifetimeSeconds"], 3)
        peer = server.peer_of("alice")
        while True:
            r, doc = c.request("GET", "/api/server")
            if r.status != 200:
                break
            self.assertLess(time.monotonic() - signed_on, 10, "the session outlives its lifetime")
            time.sleep(0.25)
        self.assertGreaterEqual(time.monotonic() - signed_on, 3)
        self.assertEqual(r.status, 401, doc)
        self.assertEqual(doc["error"]["name"], "sessionExpired")
        self.assertIn("3 s", doc["error"]["meaning"])
        self.assertIn("sign on again", doc["error"]["meaning"])
        # It signed off from its server; a new sign-on is a new session.
        self.assertTrue(server.wait_for_log(r"peer=%s user=\S+ command=CMD_LOGOUT"
                                            % re.escape(peer)), server.log())
        r, doc = c.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        r, doc = c.request("GET", "/api/server")
        self.assertEqual(r.status, 200, doc)

    def test_json_with_trailing_bytes_or_a_key_twice_is_refused(self):
        server, console = self.start()
        good = json.dumps(dict(SIGN_ON, port=server.port)).encode()
        cases = [  # body, status
            (good, 200), (good + b"  \r\n", 200),
            (good + b"\0junk", 400), (good + b"\0", 400), (good[:-1] + b"\0}", 400),
            (good + b"{}", 400), (good + b"x", 400),
            (good[:-1] + b', "user": "bob"}', 400), (good[:-1] + b', "password": "x"}', 400),
            (b'{"host": "127.0.0.1", "host": "127.0.0.1", ' + good[1:], 400),
        ]
        for body, status in cases:
            with self.subTest(body=body[-30:]):
                r, doc = self.client(console).request(
                    "POST", "/api/session", raw=body, headers={"Content-Type": "application/json"})
                self.assertEqual(r.status, status, doc)
                if status == 400:
                    self.assertEqual(doc["error"]["name"], "badInput")
        s = self.client(console)
        s.sign_on(port=server.port)
        for body in (b'{"name": "a", "name": "b"}', b'{"name": ""}\0junk', b'{"name": "a"} 1'):
            with self.subTest(body=body):
                r, doc = s.request("POST", "/api/multi-host", raw=body,
                                   headers={"Content-Type": "application/json"})
                self.assertEqual(r.status, 400, doc)
        r, doc = s.request("POST", "/api/multi-host", raw=b'{"name": "a", "x": {"name": 1}}',
                           headers={"Content-Type": "application/json"})
        self.assertEqual(r.status, 200, doc)

    def test_limits_hit_are_logged_with_the_address_and_no_secret(self):
        server, console = self.start()
        c = self.client(console)
        r, doc = c.request("POST", "/api/session", raw=b'{"password": "' + b"s" * 20000 + b'"}',
                           headers={"Content-Type": "application/json"})
        self.assertEqual(r.status, 413, doc)
        r, doc = c.request("POST", "/api/session",
                           raw=json.dumps(dict(SIGN_ON, password="hidden-guess-7",
                                               port=server.port)).encode() + b"\0",
                           headers={"Content-Type": "application/json"})
        self.assertEqual(r.status, 400, doc)
        r, doc = c.sign_on(password="hidden-guess-8", port=server.port)
        self.assertEqual(r.status, 401, doc)
        log = self.log_of(console)
        self.assertRegex(log, r"peer=127\.0\.0\.1 refused 413 httpError")
        self.assertRegex(log, r"peer=127\.0\.0\.1 refused 400 badInput: POST /api/session")
        self.assertRegex(log, r'peer=127\.0\.0\.1 refused 401 signOnFailed: user "alice"')
        for secret in ("hidden-guess", "sssssss", harness.KEY_PHRASE):
            self.assertNotIn(secret, log)

    def test_the_cookie_under_tls_carries_the_host_prefix(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        cert, key = os.path.join(tmp.name, "cert.pem"), os.path.join(tmp.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "1", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        for tls, name in ((True, "__Host-tvbase_session"), (False, "tvbase_session")):
            with self.subTest(tls=tls):
                server, console = self.start(tls=(cert, key) if tls else None)
                c = self.client(console)
                r, doc = c.sign_on(port=server.port)
                self.assertEqual(r.status, 200, doc)
                cookie = r.getheader("Set-Cookie")
                self.assertRegex(cookie, r"^%s=[0-9a-f]{64}; Path=/; " % re.escape(name))
                self.assertNotIn("Domain", cookie)
                self.assertEqual("; Secure" in cookie, tls)
                r, doc = c.request("GET", "/api/server")
                self.assertEqual(r.status, 200, doc)
                # The other name is no session cookie here.
                token = c.cookie.split("=", 1)[1]
                other = "tvbase_session" if tls else "__Host-tvbase_session"
                r, doc = c.request("GET", "/api/server", headers={"Cookie": other + "=" + token})
                self.assertEqual(r.status, 401, doc)


class ProgramTest(Started):
    def test_usage_errors_exit_2_with_the_programs_prefix_and_help_shows_defaults(self):
        for args in (["--bogus"], ["--port", "x"], ["--allow-host", "a b"],
                     ["--allow-server", ":9367"], ["--session-lifetime", "0"]):
            with self.subTest(args=args):
                run = subprocess.run([WEB, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2, run)
                self.assertTrue(run.stderr.startswith("tvbase-web: "), run.stderr)
        run = subprocess.run([WEB, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run)
        for default in ("=127.0.0.1", "=8367", "=900", "=15", "=43200", "=32", "=20"):
            self.assertIn(default, run.stdout)

    def test_the_key_phrase_is_read_once_and_gone_from_the_environment(self):
        server, console = self.start()
        # Signed on after start: the phrase is held in the process.
        r, doc = self.client(console).sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        path = "/proc/%d/environ" % console.proc.pid
        if os.getuid() != 0:
            # Not dumpable: its /proc files belong to root, out of its own user's reach.
            self.assertEqual(os.stat(path).st_uid, 0)
        try:
            with open(path, "rb") as f:
                environ = f.read()
        except PermissionError:
            return
        self.assertNotIn(harness.KEY_PHRASE.encode(), environ)

    def test_no_key_phrase_is_said_at_start_and_at_sign_on(self):
        empty = tempfile.TemporaryDirectory()
        self.addCleanup(empty.cleanup)
        server = harness.ReferenceServer(SERVER, CONFIG)
        self.addCleanup(server.stop)
        console = harness.Console(WEB, server.port, env={
            "TVBASE_WRAPPING_KEY_PHRASE": "", "TVBASE_PROFILE_DIR": empty.name})
        self.addCleanup(console.stop)
        self.assertIn("warning: no key phrase", self.log_of(console))
        r, doc = self.client(console).sign_on(port=server.port)
        self.assertEqual(r.status, 503, doc)
        self.assertEqual(doc["error"]["name"], "noKeyPhrase")
        self.assertIn("no key phrase", doc["error"]["meaning"])

    def test_a_silent_server_and_one_that_closed_an_idle_session_are_named(self):
        silent = harness.silent_listener()
        self.addCleanup(silent.close)
        with open(CONFIG) as f:
            config = json.load(f)
        config["idleTimeoutSeconds"] = 1
        quick = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        self.addCleanup(os.unlink, quick.name)
        json.dump(config, quick)
        quick.close()
        port = silent.getsockname()[1]
        server, console = self.start("--server-timeout", "1",
                                     "--allow-server", "127.0.0.1:%d" % port, config=quick.name)
        r, doc = self.client(console).sign_on(port=port)
        self.assertEqual(r.status, 504, doc)
        self.assertEqual(doc["error"]["meaning"],
                         "the server at 127.0.0.1:%d did not answer within 1 s" % port)
        c = self.client(console)
        r, doc = c.sign_on(port=server.port)
        self.assertEqual(r.status, 200, doc)
        time.sleep(2.5)  # past the server's idle time of 1 s, within the console's 900 s
        r, doc = c.request("GET", "/api/environment")
        self.assertEqual(r.status, 502, doc)
        self.assertIs(doc.get("serverAnswering"), False, doc)
        self.assertIn("the server at 127.0.0.1:%d closed the session's connection" % server.port,
                      doc["error"]["meaning"])
        self.assertIn("idle", doc["error"]["meaning"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
