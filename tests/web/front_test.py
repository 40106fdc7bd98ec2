"""The console's HTTP front under slow and malformed clients: a request's head
and body each have one deadline as a whole, a body over the limit is refused
before it is read, framing that could hide a second request is refused and the
connection closed, and slow clients never keep a real user waiting."""

import os
import selectors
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

HEAD_DEADLINE = 10  # the console's whole-head and whole-body deadline, in seconds
REAL_USER_BOUND = 1.0


def read_all(sock, timeout=10):
    """What the console sends until it closes, within timeout."""
    sock.settimeout(timeout)
    answer = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return answer, True
            answer += chunk
    except (ConnectionResetError, BrokenPipeError):
        return answer, True
    except socket.timeout:
        return answer, False


class RealUser:
    """A user who asks for the page and the API's config every half second,
    each on a new connection, and notes how long each answer took."""

    def __init__(self, port):
        self.port = port
        self.latencies, self.failures = [], []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        requests = [b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                    b"GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"]
        n = 0
        while not self.stopping.wait(0.5):
            started = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                    s.sendall(requests[n % 2])
                    answer, _ = read_all(s)
                if not answer.startswith(b"HTTP/1.1 200 "):
                    self.failures.append(answer[:80])
            except OSError as e:
                self.failures.append(repr(e))
            self.latencies.append(time.monotonic() - started)
            n += 1

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join()


class FrontTest(harness.ConsoleTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.ReferenceServer(SERVER, CONFIG)
        cls.console = harness.Console(WEB, cls.server.port)

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.console.port), timeout=10)

    def assert_served_throughout(self, user):
        self.assertEqual(user.failures, [])
        self.assertGreater(len(user.latencies), 5)
        self.assertLess(max(user.latencies), REAL_USER_BOUND,
                        "a real user waited %.2f s" % max(user.latencies))

    def test_framing_that_could_hide_a_request_is_refused_and_closed(self):
        smuggled = b"GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n"
        cases = [  # what is sent; each must get one 400 and the close
            (b"POST /api/session HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" % len(smuggled) + smuggled),
            (b"POST /api/session HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
             b"Content-Length: 5\r\n\r\n0\r\n\r\n" + smuggled),
            (b"POST /api/session HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
             b"Content-Length: 2\r\n\r\n{}" + smuggled),
            (b"POST /api/session HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
             b"Content-Length: 40\r\n\r\n{}" + smuggled),
            (b"POST /api/session HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n"
             b"\r\n0\r\n\r\n" + smuggled),
            b"GET / HTTP/1.1\r\n\r\n" + smuggled,
            b"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + smuggled,
        ]
        for data in cases:
            with self.subTest(data=data[:90]):
                with self.connect() as s:
                    s.sendall(data)
                    answer, closed = read_all(s)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:100])
                self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer)
                self.assertTrue(closed)
        # HTTP/1.0 asks for no Host, but the console serves only its own names.
        with self.connect() as s:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            answer, closed = read_all(s)
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:100])
        self.assertTrue(closed)

    def test_a_length_over_the_limit_is_refused_before_the_body(self):
        for length in (16 * 1024 + 1, 100 * 1000 * 1000):
            with self.subTest(length=length):
                with self.connect() as s:
                    s.sendall(b"POST /api/session HTTP/1.1\r\nHost: x\r\nX-Tvbase-Csrf: 1\r\n"
                              b"Content-Type: application/json\r\n"
                              b"Content-Length: %d\r\n\r\n" % length)
                    # Not a byte of the body is sent: the answer comes all the same.
                    answer, closed = read_all(s, timeout=HEAD_DEADLINE / 2)
                self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:100])
                self.assertTrue(closed)

    def test_an_endless_chunked_body_is_cut_at_the_cap(self):
        chunk = b"%x\r\n%s\r\n" % (4096, b"x" * 4096)
        sent = 0
        with self.connect() as s:
            s.sendall(b"POST /api/session HTTP/1.1\r\nHost: x\r\nX-Tvbase-Csrf: 1\r\n"
                      b"Transfer-Encoding: chunked\r\n\r\n")
            try:
                while sent < 64 * 1024 * 1024:
                    s.sendall(chunk)
                    sent += len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            answer, closed = read_all(s)
        # Whatever the kernel's buffers took before the close, far from all of it.
        self.assertLess(sent, 32 * 1024 * 1024)
        if answer:  # a reset may overtake the answer
            self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:100])
        self.assertTrue(closed)

    def test_slow_heads_are_cut_at_their_deadline_and_a_real_user_is_served(self):
        # 200 connections each send one byte of a head a second, and open again
        # when the console cuts them, as a slowloris attack does.
        count, duration = 200, HEAD_DEADLINE + 4
        head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-a: b\r\n" * 100
        socks = {}
        cut_in_time, cut_late = 0, 0

        def open_one():
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.console.port))
            socks[s] = [time.monotonic(), 0]

        with RealUser(self.console.port) as user:
            for _ in range(count):
                open_one()
            end = time.monotonic() + duration
            while time.monotonic() < end:
                time.sleep(1)
                for s in list(socks):
                    opened, at = socks[s]
                    try:
                        s.send(head[at:at + 1])
                        socks[s][1] = at + 1
                        continue
                    except BlockingIOError:
                        continue
                    except OSError:
                        pass
                    # Cut by the console: within the deadline of the whole head.
                    lived = time.monotonic() - opened
                    if lived <= HEAD_DEADLINE + 2.5:
                        cut_in_time += 1
                    else:
                        cut_late += 1
                    s.close()
                    del socks[s]
                    open_one()
            for s in socks:
                s.close()
        self.assert_served_throughout(user)
        # Each of the first 200 was cut (none sent its whole head), none late.
        self.assertGreaterEqual(cut_in_time, count)
        self.assertEqual(cut_late, 0)

    def test_endless_slow_chunked_bodies_leave_a_real_user_served(self):
        count = 40
        socks = []
        with RealUser(self.console.port) as user:
            for _ in range(count):
                s = self.connect()
                s.sendall(b"POST /api/session HTTP/1.1\r\nHost: x\r\nX-Tvbase-Csrf: 1\r\n"
                          b"Transfer-Encoding: chunked\r\n\r\n")
                s.setblocking(False)
                socks.append([s, time.monotonic(), None])
            end = time.monotonic() + HEAD_DEADLINE + 4
            while time.monotonic() < end:
                time.sleep(0.5)
                for entry in socks:
                    s, opened, cut = entry
                    if cut is not None:
                        continue
                    try:
                        if s.recv(4096) == b"":
                            entry[2] = time.monotonic() - opened
                            continue
                    except BlockingIOError:
                        pass
                    except OSError:
                        entry[2] = time.monotonic() - opened
                        continue
                    try:
                        s.send(b"1\r\nx\r\n")
                    except OSError:
                        entry[2] = time.monotonic() - opened
            for s, _, _ in socks:
                s.close()
        self.assert_served_throughout(user)
        lives = [cut for _, _, cut in socks]
        self.assertNotIn(None, lives, "a body that never ends was never cut")
        self.assertLessEqual(max(lives), HEAD_DEADLINE + 2.5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
