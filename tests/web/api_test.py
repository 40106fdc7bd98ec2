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


class ApiTest(harness.ConsoleTestCase):
    @classmethod
    def setUpClass(cls):
        cls.config = harness.expected_lists(CONFIG)
        cls.server = harness.ReferenceServer(SERVER, CONFIG)
        # The failures' targets, each on the console's list of servers.
        cls.silent = harness.silent_listener()
        cls.closed = harness.free_port()
        cls.console = harness.Console(
            WEB, cls.server.port, "--max-signon-failures", "100", "--server-timeout", "2",
            "--allow-server", "127.0.0.1:%d" % cls.closed,
            "--allow-server", "127.0.0.1:%d" % cls.silent.getsockname()[1],
            "--allow-server", "no-such-host.invalid:%d" % cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.stderr = cls.console.stop()
        cls.server.stop()
        cls.silent.close()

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
        for group in ("", "logistics-jp", "billing-west", ""):
            with self.subTest(group=group):
                r, doc = c.request("GET", "/api/hosts?group=" + group)
                self.assertEqual(r.status, 200, doc)
                self.check_hosts(doc, group)

    def test_multi_host_start_named_and_empty(self):
        c, _, _ = self.signed_on()
        for name in ("logistics-jp", ""):
            r, doc = c.request("POST", "/api/multi-host", {"name": name})
            self.assertEqual(r.status, 200, doc)
            self.assertEqual(doc, {"started": True, "name": name})
        # The start's name stays no narrowing of this session's next list.
        r, doc = c.request("GET", "/api/hosts?group=")
        self.check_hosts(doc, "")

    def test_failures_carry_code_name_and_meaning(self):
        cases = [
            ("wrong password", dict(user="alice", password="nope", port=self.server.port), 401,
             lambda code: 3000 < code < 3100),
            ("nothing listens", dict(port=self.closed), 502, lambda code: code == 1106),
            ("server never answers", dict(port=self.silent.getsockname()[1]), 504,
             lambda code: code == 1105),
            # A name that does not resolve, and one the resolver could not check now,
            # both read 1123.
            ("unknown host", dict(host="no-such-host.invalid", port=self.server.port), 502,
             lambda code: code == 1123),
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
                  json.dumps({"host": "h\x7fx", "port": 1, "user": "u", "password": ""}).encode(),
                  json.dumps({"host": "h", "port": 1, "user": "u\x7f", "password": ""}).encode(),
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

    def check_headers(self, getheader):
        csp = getheader("Content-Security-Policy")
        self.assertIn("frame-ancestors 'none'", csp)
        self.assertIn("script-src 'self'", csp)
        self.assertNotIn("unsafe-inline", csp)
        self.assertEqual(getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(getheader("X-Frame-Options"), "DENY")
        self.assertEqual(getheader("Referrer-Policy"), "no-referrer")
        self.assertEqual(getheader("Cache-Control"), "no-store")
        self.assertEqual(getheader("Cross-Origin-Opener-Policy"), "same-origin")
        self.assertEqual(getheader("Cross-Origin-Resource-Policy"), "same-origin")

    def test_headers_of_pages_and_api(self):
        c = self.client()
        s, _, _ = self.signed_on()
        json_type = "application/json"
        cases = [  # who asks, method, path, body, status, content type
            (c, "GET", "/", None, 200, "text/html"),
            (c, "GET", "/app.js", None, 200, "text/javascript"),
            # With nosniff, a stylesheet of another type is dropped.
            (c, "GET", "/style.css", None, 200, "text/css"),
            (c, "GET", "/api/config", None, 200, json_type),
            (c, "GET", "/api/nothing", None, 404, json_type),
            (c, "GET", "/missing", None, 404, None),
            (c, "GET", "/api/server", None, 401, json_type),
            (c, "POST", "/api/session", b"not json", 400, json_type),
            (c, "POST", "/api/session", b"{" + b" " * 20000 + b"}", 413, json_type),
            (s, "GET", "/api/server", None, 200, json_type),
            (s, "GET", "/api/environment", None, 200, json_type),
            (s, "POST", "/api/multi-host", b"{}", 200, json_type),
        ]
        for who, method, path, body, status, content_type in cases:
            with self.subTest(method=method, path=path):
                r, doc = who.request(method, path, raw=body,
                                     headers={"Content-Type": "application/json"} if body else {})
                self.assertEqual(r.status, status, doc)
                self.check_headers(r.getheader)
                if content_type:
                    self.assertTrue(r.getheader("Content-Type", "").startswith(content_type),
                                    r.getheader("Content-Type"))
        r, _ = s.request("POST", "/api/session", {"host": "h"}, headers={"X-Tvbase-Csrf": None})
        self.assertEqual(r.status, 403)
        self.check_headers(r.getheader)
        r, doc = c.request("GET", "/api/nothing")
        self.assertEqual(r.status, 404)
        self.assertEqual(doc["error"]["name"], "notFound")
        r, doc = c.request("GET", "/api/config")
        self.assertEqual(doc, {"host": "127.0.0.1", "port": self.server.port, "user": "",
                               "stateWords": {"0": "stopped", "1": "running", "2": "waiting"}})
        # A path out of the pages' folder is no page: refused as a bad request or
        # not found, and never a byte of the file. The pages' folder is web/ in
        # the data directory, beside the sample configuration.
        for path in ("/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/assets/app.js",
                     "/../sample-config.json", "/%2e%2e/sample-config.json",
                     "/..%2fsample-config.json", "/%2e%2e%2f%2e%2e%2ftvbase/sample-config.json"):
            with self.subTest(path=path):
                r, _ = c.request("GET", path)
                self.assertIn(r.status, (400, 404))
                for leak in (b"cmake_minimum_required", b"wrappingKeyPhrase", b"use strict"):
                    self.assertNotIn(leak, r.body)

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

        many = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"".join(
            b"X-%d: y\r\n" % i for i in range(100)) + b"\r\n"
        self.assertFalse(raw_request(many).startswith(b"HTTP/1.1 200"))
        long_head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"".join(
            b"X-%d: %s\r\n" % (i, b"y" * 4000) for i in range(5)) + b"\r\n"
        self.assertFalse(raw_request(long_head).startswith(b"HTTP/1.1 200"))
        fine = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + b"".join(
            b"X-%d: y\r\n" % i for i in range(40)) + b"\r\n"
        self.assertTrue(raw_request(fine).startswith(b"HTTP/1.1 200"))

        # A head of 64 lines (the request line and 63 headers) is the most taken.
        def head_of(lines):
            return b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + b"".join(
                b"X-%d: y\r\n" % i for i in range(lines - 3)) + b"\r\n"
        def first_answer(data):
            # The first answer's head and body, without waiting for the close.
            with socket.create_connection(("127.0.0.1", self.console.port), timeout=10) as s:
                s.sendall(data)
                answer = b""
                while True:
                    head, blank, body = answer.partition(b"\r\n\r\n")
                    length = re.search(rb"(?im)^content-length: *(\d+)", head)
                    if blank and length and len(body) >= int(length.group(1)):
                        return answer
                    chunk = s.recv(65536)
                    if not chunk:
                        return answer
                    answer += chunk

        for lines, refused in ((63, False), (64, False), (65, True), (66, True)):
            with self.subTest(lines=lines):
                answer = first_answer(head_of(lines))
                if refused:
                    self.assertRegex(answer, rb"^HTTP/1\.1 4(00|31) ")
                    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]
                    fields = {k.lower(): v.strip() for k, _, v in
                              (line.partition(":") for line in head)}
                    self.check_headers(lambda name: fields.get(name.lower()))
                else:
                    self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:100])
        c = self.client()
        r, doc = c.request("POST", "/api/session", raw=b"{" + b" " * 20000 + b"}",
                           headers={"Content-Type": "application/json"})
        self.assertEqual(r.status, 413)

    def test_the_session_cookie_beside_other_cookies(self):
        s, _, _ = self.signed_on()
        token = s.cookie.split("=", 1)[1]
        cases = [("theme=dark; tvbase_session=" + token, 200),
                 ("theme=dark;tvbase_session=" + token, 200),
                 ("tvbase_session=" + token + "; theme=dark", 200),
                 ("a=1; b=2; c=3;  tvbase_session=" + token, 200),
                 ("my_tvbase_session=" + token, 401),
                 ("theme=tvbase_session=" + token, 401),
                 ("tvbase_session=" + token[:-1], 401)]
        c = self.client()
        for cookie, status in cases:
            with self.subTest(cookie=cookie[:40]):
                r, doc = c.request("GET", "/api/server", headers={"Cookie": cookie})
                self.assertEqual(r.status, status, doc)

    def test_a_new_sign_on_ends_the_browsers_old_session(self):
        c, _, _ = self.signed_on()
        old = c.cookie
        r, doc = c.sign_on(port=self.server.port)  # sends the old cookie along
        self.assertEqual(r.status, 200, doc)
        self.assertNotEqual(c.cookie, old)
        r, doc = c.request("GET", "/api/server", headers={"Cookie": old})
        self.assertEqual(r.status, 401, doc)
        r, doc = c.request("GET", "/api/server")
        self.assertEqual(r.status, 200, doc)

    def test_password_never_reaches_the_log(self):
        c = self.client()
        c.sign_on("alice", "secret-in-the-log-1", port=self.server.port)
        self.signed_on()
        self.console.stderr.seek(0)
        log = self.console.stderr.read()
        self.assertNotIn("secret-in-the-log-1", log)
        self.assertNotIn("demo-alice-1", log)


class FixtureTest(harness.ConsoleTestCase):
    """Against a server with what the sample lacks: a host without an IPv6
    address, a group whose name needs escaping, a password at the limit."""

    @classmethod
    def setUpClass(cls):
        cls.config_path = harness.fixture("console-config.json")
        cls.config = harness.expected_lists(cls.config_path)
        cls.server = harness.ReferenceServer(SERVER, cls.config_path)
        cls.host_131 = ("h" * 60 + ".") * 2 + "h.invalid"
        cls.console = harness.Console(WEB, cls.server.port, "--max-signon-failures", "100",
                                      "--allow-server", "%s:%d" % (cls.host_131, cls.server.port))

    def test_hosts_with_and_without_ipv6_and_a_group_that_needs_escaping(self):
        c = self.client()
        r, doc = c.sign_on(port=self.server.port)
        self.assertEqual(r.status, 200, doc)
        for group, query in (("", ""), ("R&D+ops#1", "R%26D%2Bops%231"), ("R&D", "R%26D")):
            with self.subTest(group=group):
                r, doc = c.request("GET", "/api/hosts?group=" + query)
                self.assertEqual(r.status, 200, doc)
                self.assertEqual(doc["group"], group)
                want = [h for h in self.config["hostInfo"] if not group or h.get("group") == group]
                self.assertTrue(want)
                self.assertEqual([h["name"] for h in doc["hosts"]], [h["text1"] for h in want])
                for got, host in zip(doc["hosts"], want):
                    self.assertTrue(same_address(got["ipv4"], host["ipv4"]), got)
                    # No IPv6 address reads as none, not as "::".
                    self.assertEqual(got["ipv6"] == "", "ipv6" not in host, got)
                    self.assertTrue(same_address(got["ipv6"], host.get("ipv6", "")), got)
                    self.assertEqual(got["text2"], host["text2"])

    def test_fields_at_their_limits_are_taken_and_one_more_is_refused(self):
        at_limit = "p" * 46 + "-050"
        host_131 = self.host_131
        self.assertEqual((len(at_limit), len(host_131)), (50, 131))
        cases = [  # fields, status, result code (None: the console's own refusal)
            (dict(user="limits-user", password=at_limit), 200, None),
            (dict(user="limits-user", password=at_limit + "x"), 400, None),
            # 64 bytes reach the server, which knows no such user.
            (dict(user="u" * 64, password="x"), 401, "server"),
            (dict(user="u" * 65, password="x"), 400, None),
            # 131 bytes reach the resolver, which knows no such name.
            (dict(host=host_131), 502, 1123),
            (dict(host=host_131 + "x"), 400, None),
        ]
        for fields, status, code in cases:
            with self.subTest(fields={k: len(v) for k, v in fields.items()}):
                r, doc = self.client().sign_on(port=self.server.port, **fields)
                self.assertEqual(r.status, status, doc)
                if status == 400:
                    self.assertEqual(doc["error"]["name"], "badInput")
                elif code == "server":
                    self.assertTrue(3000 < doc["error"]["code"] < 3100, doc)
                elif code:
                    self.assertEqual(doc["error"]["code"], code, doc)


class ThrottleAndIdleTest(harness.ConsoleTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.ReferenceServer(SERVER, CONFIG)
        cls.console = harness.Console(WEB, cls.server.port, "--max-signon-failures", "3",
                                      "--idle-timeout", "1")

    def test_refused_passwords_are_throttled_per_address_and_user(self):
        c = harness.Client(self.console)
        for _ in range(3):
            r, doc = c.sign_on(password="not-alices", port=self.server.port)
            self.assertEqual(r.status, 401, doc)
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
        self.assertIn("no --allow-host", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
