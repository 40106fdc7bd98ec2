"""Several job servers in one browser session: added, listed, read by
?server=, counted, removed; one that stops answering while the others go on,
its reconnect once it is back, and the end of a connection whose password
was changed meanwhile."""

import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]
RECONNECT_PAUSE = 5


def counts_of(config):
    counts = {"0": 0, "1": 0, "2": 0}
    for host in config["hostInfo"]:
        counts[str(harness.state_of(host.get("stateBits", 0)))] += 1
    return {"total": len(config["hostInfo"]), "counts": counts}


def written(console):
    """What the console has written on standard error so far, read without
    moving the offset it writes at."""
    fd = console.stderr.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")


class ServersTest(unittest.TestCase):
    def config_file(self, change):
        """A copy of the sample configuration, changed; its path."""
        with open(CONFIG) as f:
            config = json.load(f)
        change(config)
        f = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        self.addCleanup(os.unlink, f.name)
        json.dump(config, f)
        f.close()
        return f.name, config

    def start_server(self, config=CONFIG, port=0):
        server = harness.ReferenceServer(SERVER, config, port=port)
        self.addCleanup(server.stop)
        return server

    def setUp(self):
        self.a = self.start_server()
        self.b_config, self.b_hosts = self.config_file(
            lambda c: c.update(hostInfo=c["hostInfo"][:5]))
        self.b = self.start_server(self.b_config)
        with open(CONFIG) as f:
            self.a_hosts = json.load(f)

    def console(self, *extra):
        console = harness.Console(WEB, self.a.port, "--allow-server",
                                  "127.0.0.1:%d" % self.b.port, *extra)
        self.addCleanup(console.stop)
        return console

    def signed_on(self, console):
        c = harness.Client(console)
        self.addCleanup(c.close)
        r, doc = c.sign_on("alice", "demo-alice-1", port=self.a.port)
        self.assertEqual(r.status, 200, doc)
        self.assertEqual(doc["id"], 1, doc)
        return c

    def add(self, c, port, user="operator", password="demo-operator-3"):
        return c.request("POST", "/api/servers", {"host": "127.0.0.1", "port": port,
                                                  "user": user, "password": password})

    def ids(self, c):
        r, doc = c.request("GET", "/api/servers")
        self.assertEqual(r.status, 200, doc)
        return [s["id"] for s in doc["servers"]]

    def test_two_servers_in_one_session(self):
        console = self.console()
        c = self.signed_on(console)
        r, doc = self.add(c, self.b.port)
        self.assertEqual(r.status, 200, doc)
        self.assertEqual((doc["id"], doc["user"], doc["port"]), (2, "operator", self.b.port))
        self.assertIs(doc["mayStartMultiHost"], True)
        r, doc = c.request("GET", "/api/servers")
        self.assertEqual([(s["id"], s["port"], s["user"], s["answering"], s["error"])
                          for s in doc["servers"]],
                         [(1, self.a.port, "alice", True, None),
                          (2, self.b.port, "operator", True, None)])
        for s in doc["servers"]:
            self.assertEqual(set(s), {"id", "host", "port", "user", "hostName", "protocolLevel",
                                      "answering", "error", "mayStartMultiHost"})
        # Each server's reads by its id; without one, the lowest id's.
        for query, hosts in (("", self.a_hosts), ("server=1", self.a_hosts),
                             ("server=2", self.b_hosts)):
            with self.subTest(query=query):
                r, doc = c.request("GET", "/api/host-counts?" + query)
                self.assertEqual((r.status, doc), (200, counts_of(hosts)))
                r, doc = c.request("GET", "/api/hosts?group=&" + query)
                self.assertEqual(doc["count"], len(hosts["hostInfo"]), doc)
        for query, status, name in (("server=3", 404, "noSuchServer"),
                                    ("server=0", 400, "badInput"),
                                    ("server=x", 400, "badInput"),
                                    ("server=", 400, "badInput"),
                                    ("server=01", 400, "badInput"),
                                    ("server=1&server=2", 400, "badInput")):
            with self.subTest(query=query):
                r, doc = c.request("GET", "/api/environment?" + query)
                self.assertEqual((r.status, doc["error"]["name"]), (status, name), doc)
        # Removed, the lowest id is the next one's; an id is never given again.
        r, doc = c.request("DELETE", "/api/servers/1")
        self.assertEqual((r.status, doc), (200, {"loggedOut": True, "id": 1}))
        self.assertEqual(self.ids(c), [2])
        r, doc = c.request("GET", "/api/host-counts")
        self.assertEqual(doc, counts_of(self.b_hosts))
        r, doc = c.request("DELETE", "/api/servers/1")
        self.assertEqual((r.status, doc["error"]["name"]), (404, "noSuchServer"))
        r, doc = self.add(c, self.a.port, "bob", "demo-bob-2")
        self.assertEqual((r.status, doc["id"]), (200, 3), doc)
        self.assertEqual(self.ids(c), [2, 3])
        # The last one ends the browser session too.
        r, doc = c.request("DELETE", "/api/servers/2")
        self.assertNotIn("sessionEnded", doc)
        r, doc = c.request("DELETE", "/api/servers/3")
        self.assertEqual(doc, {"loggedOut": True, "id": 3, "sessionEnded": True})
        self.assertIn("Max-Age=0", r.getheader("Set-Cookie"))
        r, doc = c.request("GET", "/api/servers")
        self.assertEqual(r.status, 401, doc)
        stderr = console.stop()
        self.assertIn('"event":"server added"', stderr)
        self.assertEqual(stderr.count('"event":"server removed"'), 3, stderr)

    def test_an_added_server_is_refused_as_a_sign_on_is(self):
        console = self.console("--max-sessions-per-address", "9")
        c = self.signed_on(console)
        cases = [
            ("no token", dict(port=self.b.port), {"X-Tvbase-Csrf": "0" * 64}, 403, "forbidden"),
            ("not allowed", dict(port=harness.free_port()), {}, 403, "serverNotAllowed"),
            ("wrong password", dict(port=self.b.port, password="nope"), {}, 401, None),
        ]
        for what, args, headers, status, name in cases:
            with self.subTest(what):
                body = dict({"host": "127.0.0.1", "user": "operator",
                             "password": "demo-operator-3"}, **args)
                r, doc = c.request("POST", "/api/servers", body, headers=headers)
                self.assertEqual(r.status, status, doc)
                if name:
                    self.assertEqual(doc["error"]["name"], name, doc)
                self.assertEqual(self.ids(c), [1])
        # Eight in a session at most; each takes one of the address's places too.
        for n in range(7):
            r, doc = self.add(c, self.b.port)
            self.assertEqual((r.status, doc.get("id")), (200, n + 2), doc)
        r, doc = self.add(c, self.b.port)
        self.assertEqual((r.status, doc["error"]["name"]), (503, "tooManyServers"), doc)
        other = self.signed_on(console)  # the ninth place of this address
        r, doc = self.add(other, self.b.port)
        self.assertEqual((r.status, doc["error"]["name"]), (503, "tooManySessions"), doc)
        self.assertEqual(self.ids(c), list(range(1, 9)))

    def test_the_session_s_end_ends_every_connection(self):
        for ending in ("log-out", "idle expiry"):
            with self.subTest(ending):
                console = self.console("--idle-timeout", "2")
                c = self.signed_on(console)
                r, doc = self.add(c, self.b.port)
                self.assertEqual(r.status, 200, doc)
                if ending == "log-out":
                    r, doc = c.request("DELETE", "/api/session")
                    self.assertEqual(doc, {"loggedOut": True})
                else:
                    deadline = time.monotonic() + 15
                    while time.monotonic() < deadline and \
                            written(console).count('"event":"idle expiry"') < 2:
                        time.sleep(0.2)
                r, doc = c.request("GET", "/api/servers")
                self.assertEqual(r.status, 401, doc)
                lines = [json.loads(line) for line in console.stop().splitlines()
                         if line.startswith("{")]
                ended = [(d["connection"], d["user"], d["server"], d["code"]) for d in lines
                         if d["event"] == ending]
                self.assertEqual(ended, [(1, "alice", "127.0.0.1:%d" % self.a.port, 0),
                                         (2, "operator", "127.0.0.1:%d" % self.b.port, 0)])

    def fail_b(self, c):
        """Stops b; its next read fails. The time of that failure."""
        self.b.stop()
        r, doc = c.request("GET", "/api/environment?server=2")
        failed = time.monotonic()
        self.assertIn(r.status, (502, 504), doc)
        self.assertIs(doc["serverAnswering"], False, doc)
        self.assertNotIn("sessionEnded", doc)
        return failed, doc["error"]["code"]

    def test_a_server_that_stops_answering_and_comes_back(self):
        console = self.console()
        c = self.signed_on(console)
        r, doc = self.add(c, self.b.port)
        self.assertEqual(r.status, 200, doc)
        failed, code = self.fail_b(c)
        r, doc = c.request("GET", "/api/servers")
        b = doc["servers"][1]
        self.assertEqual((b["answering"], b["error"]["code"]), (False, code), doc)
        self.assertIs(doc["servers"][0]["answering"], True)
        # Within the pause: at once, in words; the other server goes on.
        r, doc = c.request("GET", "/api/host-counts?server=2")
        self.assertEqual((r.status, doc["error"]["name"], doc["error"]["code"]),
                         (503, "notAnswering", code), doc)
        self.assertIs(doc["serverAnswering"], False)
        r, doc = c.request("GET", "/api/host-counts?server=1")
        self.assertEqual((r.status, doc), (200, counts_of(self.a_hosts)))
        # Back on its port: the first call after the pause reconnects.
        self.b = self.start_server(self.b_config, port=self.b.port)
        time.sleep(max(0, failed + RECONNECT_PAUSE + 0.3 - time.monotonic()))
        r, doc = c.request("GET", "/api/host-counts?server=2")
        self.assertEqual((r.status, doc), (200, counts_of(self.b_hosts)))
        self.assertEqual([s["answering"] for s in c.request("GET", "/api/servers")[1]["servers"]],
                         [True, True])
        stderr = console.stop()
        lines = [json.loads(line) for line in stderr.splitlines() if line.startswith("{")]
        b_server = "127.0.0.1:%d" % self.b.port
        events = [(d["event"], d["level"], d["peer"], d["user"], d["server"], d["code"],
                   d.get("connection")) for d in lines
                  if d["event"] in ("server added", "server not answering", "server answering")]
        self.assertEqual(events, [
            ("server added", "info", "127.0.0.1", "operator", b_server, 0, 2),
            ("server not answering", "warn", "127.0.0.1", "operator", b_server, code, 2),
            ("server answering", "info", "127.0.0.1", "operator", b_server, 0, 2)])
        sessions = {d["session"] for d in lines if d["event"] in (
            "sign-on", "server added", "server not answering", "server answering")}
        self.assertEqual(len(sessions), 1, lines)
        self.assertNotIn("demo-operator-3", stderr)

    def test_a_reconnect_the_server_refuses_ends_that_connection(self):
        console = self.console()
        c = self.signed_on(console)
        r, doc = self.add(c, self.b.port)
        self.assertEqual(r.status, 200, doc)
        failed, _ = self.fail_b(c)
        changed, _ = self.config_file(lambda config: [
            u.update(password="a-new-one-5") for u in config["users"] if u["name"] == "operator"])
        self.b = self.start_server(changed, port=self.b.port)
        time.sleep(max(0, failed + RECONNECT_PAUSE + 0.3 - time.monotonic()))
        r, doc = c.request("GET", "/api/environment?server=2")
        self.assertEqual(r.status, 502, doc)
        self.assertTrue(3000 < doc["error"]["code"] < 3100, doc)
        self.assertIs(doc["serverEnded"], True, doc)
        self.assertNotIn("sessionEnded", doc)
        self.assertEqual(self.ids(c), [1])
        r, doc = c.request("GET", "/api/environment?server=2")
        self.assertEqual((r.status, doc["error"]["name"]), (404, "noSuchServer"))
        r, doc = c.request("GET", "/api/environment")
        self.assertEqual(r.status, 200, doc)


if __name__ == "__main__":
    unittest.main(verbosity=2)
