"""Bearer tokens: a script signs on, makes a token and calls the API with it
alone; where the console refuses one (a cookie, a query, a revoked or dead
token), and what it never does with one (log it)."""

import http.client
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
NO_CSRF = {"X-Tvbase-Csrf": None}


def bearer(token):
    return {"Authorization": "Bearer " + token, **NO_CSRF}


class TokenTest(harness.ConsoleTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.ReferenceServer(SERVER, CONFIG)
        cls.console = harness.Console(WEB, cls.server.port)

    def signed_on(self):
        c = self.client()
        r, doc = c.sign_on(port=self.server.port)
        self.assertEqual(r.status, 200, doc)
        return c

    def make_token(self, c, headers=None):
        r, doc = c.request("POST", "/api/session/token", headers=headers)
        self.assertEqual(r.status, 200, doc)
        self.assertRegex(doc["token"], r"^[0-9a-f]{64}$")
        self.assertEqual(doc["tokenType"], "Bearer")
        return doc["token"]

    def assert_bad_token(self, r, doc):
        self.assertEqual(r.status, 401, doc)
        self.assertEqual(doc["error"]["name"], "badToken")
        self.assertTrue(r.getheader("WWW-Authenticate", "").startswith("Bearer"),
                        r.getheader("WWW-Authenticate"))

    def test_a_script_reads_and_starts_with_the_token_alone(self):
        token = self.make_token(self.signed_on())
        script = self.client()  # no cookie, no CSRF token
        for path in ("/api/server", "/api/environment", "/api/host-definitions",
                     "/api/hosts?group=logistics-jp"):
            with self.subTest(path=path):
                r, doc = script.request("GET", path, headers=bearer(token))
                self.assertEqual(r.status, 200, doc)
        # A state change needs no CSRF header, and no Origin check stands in
        # the way: no other site can make a browser send the header.
        for extra in ({}, {"Origin": "http://elsewhere.example"},
                      {"Authorization": "bearer  %s " % token}):
            with self.subTest(extra=extra):
                r, doc = script.request("POST", "/api/multi-host", {"name": "logistics-jp"},
                                        headers={**bearer(token), **extra})
                self.assertEqual(r.status, 200, doc)
                self.assertEqual(doc, {"started": True, "name": "logistics-jp"})
        # A token makes another for its session.
        other = self.make_token(script, bearer(token))
        self.assertNotEqual(other, token)
        r, doc = script.request("GET", "/api/server", headers=bearer(other))
        self.assertEqual(r.status, 200, doc)

    def test_a_token_is_taken_from_the_authorization_header_only(self):
        c = self.signed_on()
        token = self.make_token(c)
        script = self.client()
        for path, headers in [
                ("/api/server", {"Cookie": "tvbase_session=" + token}),
                ("/api/server?access_token=" + token, {}),
                ("/api/server?token=" + token, {}),
                ("/api/server", {"X-Tvbase-Csrf": token}),
                ("/api/server", {"Authorization": token})]:
            with self.subTest(path=path[:30], headers=list(headers)):
                r, doc = script.request("GET", path, headers=headers)
                self.assertEqual(r.status, 401, doc)
                self.assertEqual(doc["error"]["name"], "notSignedOn")
        r, doc = script.request("POST", "/api/multi-host", {"name": ""},
                                headers={"Cookie": "tvbase_session=" + token, **NO_CSRF})
        self.assertEqual(r.status, 401, doc)
        # Another scheme is a proxy's own and leaves the cookie the session.
        r, doc = c.request("GET", "/api/server", headers={"Authorization": "Basic dXNlcjpw"})
        self.assertEqual(r.status, 200, doc)

    def test_bad_tokens_are_refused_whatever_else_the_request_holds(self):
        c = self.signed_on()
        token = self.make_token(c)
        cases = ["Bearer", "Bearer " + token[:-1], "Bearer " + token.upper(),
                 "Bearer " + token + "0", "Bearer " + "0" * 64, "Bearer %s %s" % (token, token)]
        for authorization in cases:
            with self.subTest(authorization=authorization[:20]):
                # The session's cookie beside it does not stand in for it.
                r, doc = c.request("GET", "/api/server", headers={"Authorization": authorization})
                self.assert_bad_token(r, doc)
        # Two Authorization headers: neither is taken.
        conn = self.console.connection()
        self.addCleanup(conn.close)
        conn.putrequest("GET", "/api/server", skip_accept_encoding=True)
        conn.putheader("Authorization", "Bearer " + token)
        conn.putheader("Authorization", "Bearer " + token)
        conn.endheaders()
        r = conn.getresponse()
        body = r.read()
        self.assertEqual(r.status, 401, body)
        self.assertIn(b"badToken", body)

    def test_a_revoked_token_is_dead_and_its_session_lives_on(self):
        c = self.signed_on()
        token, other = self.make_token(c), self.make_token(c)
        script = self.client()
        r, doc = script.request("DELETE", "/api/session/token", headers=bearer(token))
        self.assertEqual(r.status, 200, doc)
        self.assertEqual(doc, {"revoked": True})
        for method, path in (("GET", "/api/server"), ("POST", "/api/session/token"),
                             ("DELETE", "/api/session/token"), ("DELETE", "/api/session")):
            with self.subTest(method=method, path=path):
                r, doc = script.request(method, path, headers=bearer(token))
                self.assert_bad_token(r, doc)
        for who, headers in ((script, bearer(other)), (c, {})):
            r, doc = who.request("GET", "/api/server", headers=headers)
            self.assertEqual(r.status, 200, doc)
        # Revoking needs the token itself: the session's cookie revokes none.
        r, doc = c.request("DELETE", "/api/session/token")
        self.assert_bad_token(r, doc)

    def test_tokens_die_with_their_sessions_log_out(self):
        # The log-out by the cookie, by the token, and the removal of the
        # session's last server, which ends the session too.
        for way in ("cookie", "token", "last server"):
            with self.subTest(way=way):
                c = self.signed_on()
                token = self.make_token(c)
                script = self.client()
                if way == "token":
                    r, doc = script.request("DELETE", "/api/session", headers=bearer(token))
                elif way == "cookie":
                    r, doc = c.request("DELETE", "/api/session")
                else:
                    r, doc = c.request("DELETE", "/api/servers/1")
                    self.assertTrue(doc.get("sessionEnded"), doc)
                self.assertEqual(r.status, 200, doc)
                self.assertTrue(doc["loggedOut"])
                r, doc = script.request("GET", "/api/server", headers=bearer(token))
                self.assert_bad_token(r, doc)
                r, doc = c.request("GET", "/api/server")
                self.assertEqual(r.status, 401, doc)

    def test_a_session_holds_a_bounded_number_of_tokens(self):
        c = self.signed_on()
        tokens = [self.make_token(c) for _ in range(8)]
        self.assertEqual(len(set(tokens)), 8)
        r, doc = c.request("POST", "/api/session/token")
        self.assertEqual(r.status, 409, doc)
        self.assertEqual(doc["error"]["name"], "tooManyTokens")
        r, doc = c.request("DELETE", "/api/session/token", headers=bearer(tokens[3]))
        self.assertEqual(r.status, 200, doc)
        self.make_token(c)

    def test_making_a_token_needs_the_session_and_its_csrf_token(self):
        c = self.signed_on()
        cases = [(self.client(), {}, 401, "notSignedOn"),
                 (c, NO_CSRF, 403, "forbidden"),
                 (c, {"X-Tvbase-Csrf": "0" * 64}, 403, "forbidden"),
                 (c, {"Origin": "http://elsewhere.example"}, 403, "forbidden")]
        for who, headers, status, name in cases:
            with self.subTest(headers=headers):
                r, doc = who.request("POST", "/api/session/token", headers=headers)
                self.assertEqual(r.status, status, doc)
                self.assertEqual(doc["error"]["name"], name)

    def test_tokens_never_reach_the_log(self):
        c = self.signed_on()
        token = self.make_token(c)
        script = self.client()
        script.request("GET", "/api/server?token=" + token)
        script.request("GET", "/api/server", headers={"Authorization": "Bearer " + token[:-1] + "x"})
        script.request("DELETE", "/api/session/token", headers=bearer(token))
        script.request("GET", "/api/server", headers=bearer(token))
        self.console.stderr.seek(0)
        log = self.console.stderr.read()
        self.assertNotIn(token, log)
        self.assertNotIn(token[:-1], log)


class TokenTimeTest(unittest.TestCase):
    """A token lives no longer than its session's idle time and lifetime."""

    def test_a_token_dies_at_its_sessions_idle_time_and_lifetime(self):
        server = harness.ReferenceServer(SERVER, CONFIG)
        self.addCleanup(server.stop)
        for option, value in (("--idle-timeout", "1"), ("--session-lifetime", "2")):
            with self.subTest(option=option):
                console = harness.Console(WEB, server.port, option, value)
                self.addCleanup(console.stop)
                c = harness.Client(console)
                self.addCleanup(c.close)
                r, doc = c.sign_on(port=server.port)
                self.assertEqual(r.status, 200, doc)
                r, doc = c.request("POST", "/api/session/token")
                self.assertEqual(r.status, 200, doc)
                token = doc["token"]
                self.assertLessEqual(doc["expiresInSeconds"], int(value) if option ==
                                     "--session-lifetime" else 12 * 3600)
                r, doc = c.request("GET", "/api/server", headers=bearer(doc["token"]))
                self.assertEqual(r.status, 200, doc)
                # Past the idle time or the lifetime, with the reaper's round.
                deadline = time.monotonic() + 15
                while True:
                    r, doc = c.request("GET", "/api/server", headers=bearer(token))
                    if r.status != 200 or time.monotonic() > deadline:
                        break
                    if option == "--idle-timeout":
                        time.sleep(2.5)
                    else:
                        time.sleep(0.5)
                self.assertEqual(r.status, 401, doc)
                self.assertEqual(doc["error"]["name"], "badToken")


if __name__ == "__main__":
    unittest.main(verbosity=2)
