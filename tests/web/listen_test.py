"""The console's listening socket: a port that another console serves is
refused, and a burst of connections arriving together is taken, not reset."""

import os
import selectors
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WEB = os.environ["TVBASE_WEB"]
SERVER = os.environ["TVBASE_SERVER"]
CONFIG = os.environ["TVBASE_SAMPLE_CONFIG"]

BURST = 300  # far past a queue of 5, well inside the system's limit


class ListenTest(harness.ConsoleTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.ReferenceServer(SERVER, CONFIG)
        cls.console = harness.Console(WEB, cls.server.port)

    def test_a_second_console_on_the_same_port_is_refused(self):
        second = subprocess.run(
            [WEB, "--port", str(self.console.port), "--server", "127.0.0.1:%d" % self.server.port],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertNotEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertNotIn("listening", second.stdout)
        self.assertIn("tvbase-web: cannot listen on 127.0.0.1 port %d: Address already in use"
                      % self.console.port, second.stderr)
        # The first one still serves.
        conn = self.console.connection()
        conn.request("GET", "/")
        self.assertEqual(conn.getresponse().status, 200)
        conn.close()

    def test_a_burst_of_connections_is_served_without_resets(self):
        # Every connection is opened before any is answered, as when many
        # browsers (or a script's threads) arrive at once; each then asks for
        # the page once and must get it.
        # The console is held still meanwhile (as a busy machine would hold
        # it), so that the burst waits in the kernel's queue, not in ours.
        request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        selector = selectors.DefaultSelector()
        answers, errors = {}, []
        socks = []
        os.kill(self.console.proc.pid, signal.SIGSTOP)
        try:
            for _ in range(BURST):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.console.port))
                socks.append(s)
                selector.register(s, selectors.EVENT_WRITE)
            time.sleep(1)
        finally:
            os.kill(self.console.proc.pid, signal.SIGCONT)
        deadline = time.monotonic() + 60
        pending = set(socks)
        while pending and time.monotonic() < deadline:
            for key, events in selector.select(1):
                s = key.fileobj
                try:
                    if events & selectors.EVENT_WRITE:
                        error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                        if error:
                            raise OSError(error, os.strerror(error))
                        s.sendall(request)
                        selector.modify(s, selectors.EVENT_READ)
                        answers[s] = b""
                    else:
                        chunk = s.recv(65536)
                        if chunk:
                            answers[s] += chunk
                            continue
                        selector.unregister(s)
                        pending.discard(s)
                except OSError as e:
                    errors.append(repr(e))
                    selector.unregister(s)
                    pending.discard(s)
        for s in socks:
            s.close()
        ended = self.console.proc.poll()
        self.assertEqual(errors, [], "%d of %d connections failed%s" % (
            len(errors), BURST, "" if ended is None else "; the console ended with %d" % ended))
        self.assertFalse(pending, "%d connections unanswered after 60 s" % len(pending))
        served = sum(1 for a in answers.values() if a.startswith(b"HTTP/1.1 200 "))
        self.assertEqual(served, BURST)


if __name__ == "__main__":
    unittest.main(verbosity=2)
