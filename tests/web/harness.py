"""Starts the reference server and the console for the web tests, on loopback
ports the kernel picks, and speaks HTTP to the console."""

import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

import api_document

KEY_PHRASE = "DemoPhrase.42"  # the sample configuration's demo phrase
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    return os.path.join(FIXTURES, name)


def _read_line(proc, pattern, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = re.search(pattern, line)
        if m:
            return m
    raise RuntimeError(what + " did not start")


class ReferenceServer:
    """With log=True the server's log (one line per request, and the closes) is
    kept in a file that log() reads back."""

    def __init__(self, program, config, log=False, port=0, extra=()):
        self.logfile = tempfile.TemporaryFile(mode="w+") if log else None
        self.proc = subprocess.Popen([program, "--config", config, "--listen", "127.0.0.1",
                                      "--port", str(port), *extra], stdout=subprocess.PIPE,
                                     stderr=self.logfile or subprocess.DEVNULL, text=True)
        self.port = int(_read_line(self.proc, r"listening on 127\.0\.0\.1:(\d+)",
                                   "tvbase-server").group(1))

    def log(self):
        self.logfile.seek(0)
        return self.logfile.read()

    def wait_for_log(self, pattern, timeout=15):
        """The first match of pattern in the log, waited for; None at the time-out."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.log(), re.M)
            if m or time.monotonic() > deadline:
                return m
            time.sleep(0.05)

    def peer_of(self, user, timeout=15):
        """The console's end of the connection on which user signed on."""
        m = self.wait_for_log(r'peer=(\S+) user="%s" command=CMD_SIGNON_PASSWORD .*status=0'
                              % re.escape(user), timeout)
        return m.group(1) if m else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Console:
    def __init__(self, program, server_port, *extra, env=None, tls=None):
        args = [program, "--port", "0", "--server", "127.0.0.1:%d" % server_port, *extra]
        if tls:
            args += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        environment = dict(os.environ, TVBASE_WRAPPING_KEY_PHRASE=KEY_PHRASE)
        environment.update(env or {})
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.stderr,
                                     text=True, env=environment)
        m = _read_line(self.proc, r"listening on (https?)://127\.0\.0\.1:(\d+)/", "tvbase-web")
        self.scheme, self.port = m.group(1), int(m.group(2))
        self.url = "%s://127.0.0.1:%d/" % (self.scheme, self.port)

    def connection(self):
        if self.scheme == "https":
            context = ssl._create_unverified_context()
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30,
                                               context=context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.seek(0)
        return self.stderr.read()


class Client:
    """One browser's worth of state: its cookie and its token."""

    def __init__(self, console):
        self.console = console
        self.cookie = None
        self.csrf = None
        self.conn = console.connection()

    def request(self, method, path, body=None, headers=None, raw=None):
        h = {}
        if self.cookie:
            h["Cookie"] = self.cookie
        if method in ("POST", "DELETE", "PUT"):
            h["X-Tvbase-Csrf"] = self.csrf or "1"
        if body is not None:
            raw = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        h = {k: v for k, v in h.items() if v is not None}
        for attempt in (0, 1):
            try:
                self.conn.request(method, path, body=raw, headers=h)
                response = self.conn.getresponse()
                data = response.read()
                response.body = data
                break
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # The console closed an idle keep-alive connection: a new one.
                self.conn.close()
                self.conn = self.console.connection()
                if attempt:
                    raise
        # Every answer an API test reads is the one the API's document gives.
        api_document.document().check(method, path, response.status, data,
                                      response.getheader("Content-Type", ""),
                                      has_body=method != "HEAD")
        doc = None
        if response.getheader("Content-Type", "").startswith("application/json") and data:
            doc = json.loads(data)
        return response, doc

    def sign_on(self, user="alice", password="demo-alice-1", port=None, host="127.0.0.1"):
        r, doc = self.request("POST", "/api/session", {
            "host": host, "port": port, "user": user, "password": password})
        if r.status == 200:
            # Under TLS the cookie's name carries the __Host- prefix.
            m = re.match(r"((?:__Host-)?tvbase_session=[0-9a-f]+);", r.getheader("Set-Cookie", ""))
            self.cookie = m.group(1)
            self.csrf = doc["csrfToken"]
        return r, doc

    def close(self):
        self.conn.close()


class ConsoleTestCase(unittest.TestCase):
    """Tests sharing one reference server and one console: setUpClass sets
    cls.server and cls.console; both stop after the class."""

    @classmethod
    def tearDownClass(cls):
        cls.console.stop()
        cls.server.stop()

    def client(self):
        """A client of the console, closed after the test."""
        c = Client(self.console)
        self.addCleanup(c.close)
        return c


def silent_listener():
    """A socket that accepts and never answers: a server that hangs."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def expected_lists(config_path):
    """What the sample configuration holds, read from the file itself."""
    with open(config_path) as f:
        config = json.load(f)
    return config


def state_of(bits):
    if bits & 2:
        return 0
    if bits & 1:
        return 1
    if bits & 4:
        return 2
    return 0
