"""What the console serves and whom it reaches, over HTTP only: its own names
(DNS rebinding), the origin of state changes, the job servers it may reach, the
sessions per address, the sign-on throttle, the session lifetime, strict JSON,
the cookie under TLS and the trail on standard error."""

import json
import os
import re
import socket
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
