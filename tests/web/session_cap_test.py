"""The console holds at most 256 sessions: the 257th sign-on is refused with
503, and a session that ends makes room for the next. The server takes more
connections from one address than that, so the console's cap is what refuses."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
MAX_SESSIONS = 256


class SessionCapTest(unittest.TestCase):
    def test_the_257th_session_is_refused(self):
        server = harness.ReferenceServer(SERVER, harness.fixture("many-sessions-config.json"))
        self.addCleanup(server.stop)
        # Every sign-on comes from one address: the cap per address is lifted to
        # the console's whole cap.
        console = harness.Console(WEB, server.port, "--max-sessions-per-address", "256")
        self.addCleanup(console.stop)
        # One HTTP connection for every sign-on (a kept-alive connection each
        # would hold as many of the console's request threads), and no cookie
        # sent: a sign-on with a cookie would end that session instead.
        c = harness.Client(console)
        self.addCleanup(c.close)
        cookies = []

        def sign_on():
            c.cookie = None
            return c.sign_on(port=server.port)

        for n in range(MAX_SESSIONS):
            r, doc = sign_on()
            self.assertEqual(r.status, 200, "session %d: %s" % (n + 1, doc))
            cookies.append((c.cookie, c.csrf))
        r, doc = sign_on()
        self.assertEqual(r.status, 503, doc)
        self.assertEqual(doc["error"]["name"], "tooManySessions")
        # The sessions still answer; one that logs out frees its place.
        c.cookie, c.csrf = cookies[0]
        r, doc = c.request("DELETE", "/api/session")
        self.assertEqual(r.status, 200, doc)
        r, doc = sign_on()
        self.assertEqual(r.status, 200, doc)
        r, doc = sign_on()
        self.assertEqual(r.status, 503, doc)
        for cookie, _ in (cookies[1], cookies[MAX_SESSIONS // 2], cookies[-1]):
            c.cookie = cookie
            r, doc = c.request("GET", "/api/server")
            self.assertEqual(r.status, 200, doc)


if __name__ == "__main__":
    unittest.main(verbosity=2)
