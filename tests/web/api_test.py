"""The console's JSON API, driven over loopback against the reference server."""

import ipaddress
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]


def same_address(a, b):
    if not a or not b:
        return a == b
    return ipaddress.ip_address(a) == ipaddress.ip_address(b)


class ApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.config = harness.expected_lists(CONFIG)
        cls.server = harness.ReferenceServer(SERVER, CONFIG)
        cls.console = harness.Console(WEB, cls.server.port, "--max-signon-failures", "100",
                                      "--server-timeout", "2")

    @classmethod
    def tearDownClass(cls):
        cls.stderr = cls.console.stop()
        cls.server.stop()

    def client(self):
        c = harness.Client(self.console)
        self.addCleanup(c.close)
        return c

    def signed_on(self, user="alice", password="demo-alice-1"):
        c = self.client()
        r, doc = c.sign_on(user, password, port=self.server.port)
        self.assertEqual(r.status, 200, doc)
        return c, r, doc

    def test_sign_on_gives_the_server_and_a_strict_cookie(self):
        c, r, doc = self.signed_on()
        cookie = r.getheader("Set-Cookie")
        self.assertRegex(cookie, r"^tvbase_session=[0-9a-f]{64}; ")
        for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(attribute, cookie)
        self.assertNotIn("Secure", cookie)
        self.assertEqual(doc["user"], "alice")
        self.assertEqual(doc["extraName"], "Operations")
        self.assertEqual(doc["attribute"], 1)
        self.assertEqual(doc["protocolLevel"], self.config["signOnLevel"])
        self.assertEqual(doc["address"], "127.0.0.1")
        self.assertEqual(doc["port"], self.server.port)
        r, again = c.request("GET", "/api/server")
        self.assertEqual(r.status, 200)
        self.assertEqual(again["csrfToken"], doc["csrfToken"])

    def test_environment_and_web_server_as_configured(self):
        c, _, _ = self.signed_on()
        r, env = c.request("GET", "/api/environment")
        self.assertEqual(r.status, 200)
        want = self.config["environment"]
        self.assertEqual(env["firstByte"], want["firstByte"])
        self.assertEqual(env["number"], want["number"])
        self.assertEqual(env["values"], want["values"])
        self.assertEqual(env["lastByte"], want["lastByte"])
        self.assertEqual(env["lastNumber"], want["lastNumber"])
        self.assertEqual((env["flagBit0"], env["flagBit1"]),
                         (want["flagBits"] & 1, (want["flagBits"] >> 1) & 1))
        r, web = c.request("GET", "/api/web-server")
        self.assertEqual(r.status, 200)
        self.assertEqual(web, self.config["webServerInfo"])

    def test_host_definitions_all_with_default_first(self):
        c, _, _ = self.signed_on()
        r, doc = c.request("GET", "/api/host-definitions")
        self.assertEqual(r.status, 200)
        names = self.config["hostDefinitions"]
        self.assertEqual(doc["count"], len(names))
        self.assertEqual(doc["names"][0], "DEFAULT")
        self.assertEqual(sorted(doc["names"]), sorted(names))

    def check_hosts(self, doc, group):
        want = [h for h in self.config["hostInfo"] if not group or h.get("group") == group]
        self.assertEqual(doc["count"], len(want))
        self.assertEqual([h["name"] for h in doc["hosts"]], [h["text1"] for h in want])
        for got, host in zip(doc["hosts"], want):
            self.assertEqual(got["text2"], host["text2"])
            self.assertEqual(got["text3"], host["text3"])
            self.assertTrue(same_address(got["ipv4"], host["ipv4"]), (got, host))
            self.assertTrue(same_address(got["ipv6"], host.get("ipv6", "")), (got, host))
            self.assertEqual(got["state"], harness.state_of(host.get("stateBits", 0)))

    def test_hosts_whole_and_by_group(self):
        c, _, _ = self.signed_on()
        for group in ("", "groupA", "groupB", ""):
            with self.subTest(group=group):
                r, doc = c.request("GET", "/api/hosts?group=" + group)
                self.assertEqual(r.status, 200, doc)
                self.check_hosts(doc, group)

    def test_multi_host_start_named_and_empty(self):
        c, _, _ = self.signed_on()
        for name in ("groupA", ""):
            r, doc = c.request("POST", "/api/multi-host", {"name": name})
            self.assertEqual(r.status, 200, doc)
            self.assertEqual(doc, {"started": True, "name": name})
        # The start's name stays no narrowing of this session's next list.
        r, doc = c.request("GET", "/api/hosts?group=")
        self.check_hosts(doc, "")

    def test_failures_carry_code_name_and_meaning(self):
        silent = harness.silent_listener()
        self.addCleanup(silent.close)
        cases = [
            ("wrong password", dict(user="alice", password="nope", port=self.server.port), 401,
             lambda code: 3000 < code < 3100),
            ("nothing listens", dict(port=harness.free_port()), 502, lambda code: code == 1106),
            ("server never answers", dict(port=silent.getsockname()[1]), 504,
             lambda code: code == 1105),
            ("unknown host", dict(host="no-such-host.invalid", port=self.server.port), 502,
             lambda code: code != 0),
        ]
        for what, args, status, code_ok in cases:
            with self.subTest(what):
                c = self.client()
                r, doc = c.sign_on(**args)
                self.assertEqual(r.status, status, doc)
                e = doc["error"]
                self.assertTrue(code_ok(e["code"]), e)
                self.assertTrue(e["meaning"])
                if e["code"] in (1105, 1106):
                    self.assertTrue(e["name"].startswith("k"), e)
                self.assertIsNone(c.cookie)

    def test_bad_input_is_refused_with_400(self):
        bodies = [b"not json", b"[]", json.dumps({"host": "h", "port": 0, "user": "u",
                                                   "password": ""}).encode(),
                  json.dumps({"host": "h", "port": 1, "user": "", "password": ""}).encode(),
                  json.dumps({"host": "h", "port": 1, "user": "u"}).encode(),
                  json.dumps({"host": "h", "port": 1, "user": "u", "password": "x" * 51}).encode(),
                  json.dumps({"host": "h\n", "port": 1, "user": "u", "password": ""}).encode(),
                  json.dumps({"host": "h", "port": "1", "user": "u", "password": ""}).encode()]
        c = self.client()
        for body in bodies:
            with self.subTest(body=body[:40]):
                r, doc = c.request("POST", "/api/session", raw=body,
                                   headers={"Content-Type": "application/json"})
                self.assertEqual(r.status, 400, doc)
                self.assertEqual(doc["error"]["name"], "badInput")
        s, _, _ = self.signed_on()
        r, doc = s.request("GET", "/api/hosts?group=" + "g" * 128)
        self.assertEqual(r.status, 400)
        r, doc = s.request("POST", "/api/multi-host", raw=b"{\"name\": 5}")
        self.assertEqual(r.status, 400)

    def test_state_changes_need_the_token(self):
        c = self.client()
        r, doc = c.request("POST", "/api/session", {"host": "127.0.0.1", "port":
                                                    self.server.port, "user": "alice",
                                                    "password": "demo-alice-1"},
                           headers={"X-Tvbase-Csrf": None})
        self.assertEqual(r.status, 403)
        s, _, _ = self.signed_on()
        for headers in ({"X-Tvbase-Csrf": "0" * 64}, {"X-Tvbase-Csrf": None},
                        {"Origin": "http://evil.example"}):
            with self.subTest(headers=headers):
                r, doc = s.request("POST", "/api/multi-host", {"name": ""}, headers=headers)
                self.assertEqual(r.status, 403, doc)
                r, doc = s.request("DELETE", "/api/session", headers=headers)
                self.assertEqual(r.status, 403, doc)
        r, doc = s.request("GET", "/api/server")
        self.assertEqual(r.status, 200)

    def test_log_out_ends_the_session_and_the_old_cookie(self):
        c, _, _ = self.signed_on()
        r, doc = c.request("DELETE", "/api/session")
        self.assertEqual(r.status, 200)
        self.assertTrue(doc["loggedOut"])
        self.assertIn("Max-Age=0", r.getheader("Set-Cookie"))
        for path in ("/api/server", "/api/environment", "/api/host-definitions"):
            r, doc = c.request("GET", path)
            self.assertEqual(r.status, 401)
            self.assertEqual(doc["error"]["name"], "notSignedOn")
        r, doc = self.client().request("GET", "/api/server",
                                       headers={"Cookie": "tvbase_session=" + "a" * 64})
        self.assertEqual(r.status, 401)

    def test_headers_of_pages_and_api(self):
        c = self.client()
        for path in ("/", "/app.js", "/style.css", "/api/config", "/api/nothing", "/missing"):
            with self.subTest(path=path):
                r, _ = c.request("GET", path)
                csp = r.getheader("Content-Security-Policy")
                self.assertIn("frame-ancestors 'none'", csp)
                self.assertIn("script-src 'self'", csp)
                self.assertNotIn("unsafe-inline", csp)
                self.assertEqual(r.getheader("X-Content-Type-Options"), "nosniff")
                self.assertEqual(r.getheader("Referrer-Policy"), "no-referrer")
        r, _ = c.request("GET", "/app.js")
        self.assertTrue(r.getheader("Content-Type").startswith("text/javascript"))
        r, doc = c.request("GET", "/api/nothing")
        self.assertEqual(r.status, 404)
        self.assertEqual(doc["error"]["name"], "notFound")
        r, doc = c.request("GET", "/api/config")
        self.assertEqual(doc, {"host": "127.0.0.1", "port": self.server.port, "user": ""})
        for path in ("/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/assets/app.js"):
            r, _ = c.request("GET", path)
            self.assertEqual(r.status, 404 if path != "/../CMakeLists.txt" else r.status)
            self.assertNotEqual(r.status, 200)

    def test_request_sizes_and_header_counts_are_bounded(self):
        def raw_request(data):
            with socket.create_connection(("127.0.0.1", self.console.port), timeout=10) as s:
                s.sendall(data)
                answer = b""
                try:
                    while True:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        answer += chunk
                except (ConnectionResetError, socket.timeout):
                    pass
                return answer

        many = b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(
            b"X-%d: y\r\n" % i for i in range(100)) + b"\r\n"
        self.assertFalse(raw_request(many).startswith(b"HTTP/1.1 200"))
        long_head = b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(
            b"X-%d: %s\r\n" % (i, b"y" * 4000) for i in range(5)) + b"\r\n"
        self.assertFalse(raw_request(long_head).startswith(b"HTTP/1.1 200"))
        fine = b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + b"".join(
            b"X-%d: y\r\n" % i for i in range(40)) + b"\r\n"
        self.assertTrue(raw_request(fine).startswith(b"HTTP/1.1 200"))
        c = self.client()
        r, doc = c.request("POST", "/api/session", raw=b"{" + b" " * 20000 + b"}",
                           headers={"Content-Type": "application/json"})
        self.assertEqual(r.status, 413)

    def test_password_never_reaches_the_log(self):
        c = self.client()
        c.sign_on("alice", "secret-in-the-log-1", port=self.server.port)
        self.signed_on()
        self.console.stderr.seek(0)
        log = self.console.stderr.read()
        self.assertNotIn("secret-in-the-log-1", log)
        self.assertNotIn("demo-alice-1", log)


class ThrottleAndIdleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.ReferenceServer(SERVER, CONFIG)
        cls.console = harness.Console(WEB, cls.server.port, "--max-signon-failures", "3",
                                      "--idle-timeout", "1")

    @classmethod
    def tearDownClass(cls):
        cls.console.stop()
        cls.server.stop()

    def test_failed_sign_ons_are_throttled_per_address(self):
        c = harness.Client(self.console)
        closed = harness.free_port()
        for _ in range(3):
            r, doc = c.sign_on(port=closed)
            self.assertEqual(r.status, 502, doc)
        r, doc = c.sign_on(port=self.server.port)
        self.assertEqual(r.status, 429, doc)
        self.assertEqual(doc["error"]["name"], "throttled")
        self.assertGreaterEqual(int(r.getheader("Retry-After")), 1)
        c.close()

    def test_an_idle_session_ends(self):
        # Its own console: the throttle above must not stand in the way.
        console = harness.Console(WEB, self.server.port, "--idle-timeout", "1")
        try:
            c = harness.Client(console)
            r, doc = c.sign_on(port=self.server.port)
            self.assertEqual(r.status, 200, doc)
            r, _ = c.request("GET", "/api/server")
            self.assertEqual(r.status, 200)
            time.sleep(2.5)
            r, doc = c.request("GET", "/api/server")
            self.assertEqual(r.status, 401)
            c.close()
        finally:
            console.stop()


class TlsTest(unittest.TestCase):
    def test_https_with_secure_cookie(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        cert, key = os.path.join(tmp.name, "cert.pem"), os.path.join(tmp.name, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "1", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        server = harness.ReferenceServer(SERVER, CONFIG)
        console = harness.Console(WEB, server.port, tls=(cert, key))
        try:
            self.assertEqual(console.scheme, "https")
            c = harness.Client(console)
            r, doc = c.sign_on(port=server.port)
            self.assertEqual(r.status, 200, doc)
            self.assertIn("; Secure", r.getheader("Set-Cookie"))
            r, _ = c.request("GET", "/api/environment")
            self.assertEqual(r.status, 200)
            self.assertIn("max-age", r.getheader("Strict-Transport-Security"))
            c.close()
        finally:
            console.stop()
            server.stop()

    def test_listening_beyond_loopback_without_tls_warns(self):
        proc = subprocess.Popen([WEB, "--listen", "0.0.0.0", "--port", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = proc.stdout.readline()
            self.assertIn("listening on http://0.0.0.0:", line)
        finally:
            proc.terminate()
            _, err = proc.communicate(timeout=10)
        self.assertIn("without TLS", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
