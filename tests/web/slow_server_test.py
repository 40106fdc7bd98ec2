"""A job server that answers one byte a second stalls only its own session:
every call on it ends within --server-timeout as a whole (not per read), and
another user's sign-on and host list on the real server are not delayed."""

import os
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]

TIMEOUT = 3          # --server-timeout
FRONT_GRACE = 2      # what the console allows a worker past it before killing it
REAL_USER_BOUND = 1.0


class TrickleProxy:
    """Passes a connection to the real server through; the server's bytes go on
    at full speed until `slow` is set, then one a second."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.slow = threading.Event()
        self.stopping = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.threads = [threading.Thread(target=self.accept, daemon=True)]
        self.threads[0].start()

    def accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for args in ((client, server, False), (server, client, True)):
                t = threading.Thread(target=self.pump, args=args, daemon=True)
                t.start()
                self.threads.append(t)

    def pump(self, source, sink, answers):
        source.settimeout(0.2)
        pending = b""
        try:
            while not self.stopping.is_set():
                if not pending:
                    try:
                        pending = source.recv(65536)
                    except socket.timeout:
                        continue
                    if not pending:
                        break
                if answers and self.slow.is_set():
                    sink.sendall(pending[:1])
                    pending = pending[1:]
                    self.stopping.wait(1)
                else:
                    sink.sendall(pending)
                    pending = b""
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        self.listener.close()
        for t in self.threads:
            t.join(5)


class SlowServerTest(unittest.TestCase):
    def setUp(self):
        self.server = harness.ReferenceServer(SERVER, CONFIG)
        self.addCleanup(self.server.stop)
        self.proxy = TrickleProxy(self.server.port)
        self.addCleanup(self.proxy.stop)
        self.console = harness.Console(WEB, self.server.port, "--server-timeout", str(TIMEOUT),
                                       "--max-signon-failures", "100",
                                       "--allow-server", "127.0.0.1:%d" % self.proxy.port)
        self.addCleanup(self.console.stop)

    def client(self):
        c = harness.Client(self.console)
        self.addCleanup(c.close)
        return c

    def real_user_beside(self, slow_call):
        """Runs slow_call on a thread; meanwhile another user signs on to the
        real server and reads the host list, again and again. Returns the slow
        call's answer, how long it took, and the real user's latencies."""
        result = {}

        def slow():
            started = time.monotonic()
            result["answer"] = slow_call()
            result["took"] = time.monotonic() - started

        thread = threading.Thread(target=slow)
        latencies = []
        thread.start()
        time.sleep(0.3)  # the slow call is under way
        while thread.is_alive() or len(latencies) < 4:
            user = self.client()
            started = time.monotonic()
            r, doc = user.sign_on("bob", "demo-bob-2", port=self.server.port)
            latencies.append(("sign-on", time.monotonic() - started))
            self.assertEqual(r.status, 200, doc)
            started = time.monotonic()
            r, doc = user.request("GET", "/api/hosts?group=")
            latencies.append(("hosts", time.monotonic() - started))
            self.assertEqual(r.status, 200, doc)
            self.assertGreater(doc["count"], 0)
            user.request("DELETE", "/api/session")
            if len(latencies) > 200:
                break
        thread.join()
        return result["answer"], result["took"], latencies

    def assert_not_delayed(self, latencies):
        worst = max(latencies, key=lambda x: x[1])
        self.assertLess(worst[1], REAL_USER_BOUND, "another user's %s took %.2f s" % worst)

    def test_a_sign_on_to_a_trickling_server_ends_within_the_time_out(self):
        self.proxy.slow.set()
        slow = self.client()
        answer, took, latencies = self.real_user_beside(
            lambda: slow.sign_on("alice", "demo-alice-1", port=self.proxy.port))
        r, doc = answer
        self.assertEqual(r.status, 504, doc)
        self.assertLess(took, TIMEOUT + FRONT_GRACE + 0.5)
        self.assertGreaterEqual(took, TIMEOUT - 0.5)
        self.assert_not_delayed(latencies)

    def test_a_host_list_from_a_trickling_server_ends_within_the_time_out(self):
        slow = self.client()
        r, doc = slow.sign_on("alice", "demo-alice-1", port=self.proxy.port)
        self.assertEqual(r.status, 200, doc)
        self.proxy.slow.set()
        answer, took, latencies = self.real_user_beside(
            lambda: slow.request("GET", "/api/hosts?group="))
        r, doc = answer
        self.assertEqual(r.status, 504, doc)
        # The session stays; its server is marked not answering.
        self.assertIs(doc.get("serverAnswering"), False, doc)
        self.assertNotIn("sessionEnded", doc)
        self.assertLess(took, TIMEOUT + FRONT_GRACE + 0.5)
        self.assertGreaterEqual(took, TIMEOUT - 0.5)
        self.assert_not_delayed(latencies)
        r, doc = slow.request("GET", "/api/servers")
        self.assertEqual(r.status, 200, doc)
        self.assertIs(doc["servers"][0]["answering"], False, doc)
        self.assertEqual(doc["servers"][0]["error"]["code"], 1105, doc)


    def test_requests_piling_up_on_a_slow_session_leave_threads_for_everyone_else(self):
        # A console with few handler threads: without a bound on what one
        # session may hold, ten requests on a stalled session would take them
        # all, and another user would wait for the stall to end.
        console = harness.Console(WEB, self.server.port, "--server-timeout", str(TIMEOUT),
                                  "--threads", "6",
                                  "--allow-server", "127.0.0.1:%d" % self.proxy.port)
        self.addCleanup(console.stop)
        slow = harness.Client(console)
        self.addCleanup(slow.close)
        r, doc = slow.sign_on("alice", "demo-alice-1", port=self.proxy.port)
        self.assertEqual(r.status, 200, doc)
        self.proxy.slow.set()
        answers = []
        lock = threading.Lock()

        def pile_on():
            c = harness.Client(console)
            c.cookie, c.csrf = slow.cookie, slow.csrf
            started = time.monotonic()
            r, doc = c.request("GET", "/api/environment")
            with lock:
                answers.append((r.status, (doc or {}).get("error", {}).get("name"),
                                time.monotonic() - started))
            c.close()

        piled = [threading.Thread(target=pile_on) for _ in range(10)]
        for t in piled:
            t.start()
        time.sleep(0.5)  # the requests are in
        user = harness.Client(console)
        self.addCleanup(user.close)
        started = time.monotonic()
        r, doc = user.sign_on("bob", "demo-bob-2", port=self.server.port)
        self.assertEqual(r.status, 200, doc)
        r, doc = user.request("GET", "/api/hosts?group=")
        self.assertEqual(r.status, 200, doc)
        took = time.monotonic() - started
        for t in piled:
            t.join(30)
        self.assertLess(took, REAL_USER_BOUND * 1.5, "another user waited %.2f s" % took)
        busy = [a for a in answers if a[:2] == (503, "sessionBusy")]
        self.assertEqual(len(answers), 10, answers)
        self.assertEqual(len(busy), 6, answers)
        self.assertTrue(all(a[2] < REAL_USER_BOUND for a in busy), busy)

    def workers(self):
        pid = self.console.proc.pid
        kids = []
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids += [int(k) for k in f.read().split()]
        return kids

    def test_a_worker_that_misses_its_deadline_is_killed_and_answered_504(self):
        c = self.client()
        before = set(self.workers())
        r, doc = c.sign_on("alice", "demo-alice-1", port=self.server.port)
        self.assertEqual(r.status, 200, doc)
        (worker,) = set(self.workers()) - before
        # The worker runs under its limits: no core, bounded memory and descriptors.
        with open("/proc/%d/limits" % worker) as f:
            limits = {line[:26].strip(): line[26:].split() for line in f if line[:3] == "Max"}
        self.assertEqual(limits["Max core file size"][:2], ["0", "0"])
        with open(WEB, "rb") as f:
            sanitized = b"__asan_init" in f.read()
        if not sanitized:  # a sanitizer's shadow memory needs the whole address space
            self.assertNotEqual(limits["Max address space"][0], "unlimited")
        self.assertNotEqual(limits["Max open files"][0], "unlimited")
        self.assertLessEqual(int(limits["Max open files"][0]), 64)
        # A worker that answers nothing (held still here) misses its deadline.
        os.kill(worker, signal.SIGSTOP)
        try:
            started = time.monotonic()
            r, doc = c.request("GET", "/api/environment")
            took = time.monotonic() - started
        finally:
            try:
                os.kill(worker, signal.SIGCONT)
            except ProcessLookupError:
                pass
        self.assertEqual(r.status, 504, doc)
        self.assertTrue(doc.get("sessionEnded"), doc)
        self.assertGreaterEqual(took, TIMEOUT)
        self.assertLess(took, TIMEOUT + FRONT_GRACE + 1)
        self.assertNotIn(worker, self.workers())
        r, _ = c.request("GET", "/api/server")
        self.assertEqual(r.status, 401)


if __name__ == "__main__":
    unittest.main(verbosity=2)
