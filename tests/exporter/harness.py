"""Starts the reference server and the exporter on loopback ports the kernel
picks, for the exporter's and the check's tests. Every process started here
is stopped by stop_all(), which each test calls in a finally."""

import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

KEY_PHRASE = "DemoPhrase.42"
MONITOR = ("monitor", "monitor-pw-1")
SERVER = os.environ.get("TVBASE_SERVER", "")
EXPORTER = os.environ.get("TVBASE_EXPORTER", "")
CLI = os.environ.get("TVBASE_CLI", "")
_started = []

# stateBits as the server sends them: the bit of value 2 reads as state 0
# (stopped), else 1 as state 1 (running), else 4 as state 2 (waiting).
STATE_BITS = {"stopped": 2, "running": 1, "waiting": 4}


def host(name, state, group="g"):
    return {"text1": name, "text2": name + " server", "text3": "/opt/" + name,
            "ipv4": "10.0.0.1", "stateBits": STATE_BITS[state], "group": group}


def server_config(hosts, definitions=("DEFAULT", "NIGHTLY")):
    return {"protocolLevel": 206, "signOnLevel": 206, "requireSignOn": True,
            "wrappingKeyPhrase": KEY_PHRASE,
            "users": [{"name": MONITOR[0], "password": MONITOR[1], "attribute": 1}],
            "hostDefinitions": list(definitions), "hostInfo": hosts}


def private_file(directory, name, text):
    path = os.path.join(directory, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)
    return path


def _read_line(proc, pattern, what, timeout=15):
    found = {}

    def read():
        for line in proc.stdout:
            m = re.search(pattern, line)
            if m:
                found["m"] = m
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(timeout)
    if "m" not in found:
        raise RuntimeError(what + " did not start")
    return found["m"]


def _start(args, env=None, stderr=None):
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr or subprocess.DEVNULL,
                            text=True, env=env)
    _started.append(proc)
    return proc


class ReferenceServer:
    def __init__(self, directory, hosts, name="server.json"):
        self.path = private_file(directory, name, json.dumps(server_config(hosts)))
        self.proc = _start([SERVER, "--config", self.path, "--listen", "127.0.0.1",
                            "--port", "0"])
        self.port = int(_read_line(self.proc, r"listening on 127\.0\.0\.1:(\d+)",
                                   "tvbase-server").group(1))

    def reload(self, hosts):
        """New host states, read again on SIGHUP; new connections get them."""
        private_file(os.path.dirname(self.path), os.path.basename(self.path),
                     json.dumps(server_config(hosts)))
        self.proc.send_signal(signal.SIGHUP)

    def stop(self):
        stop(self.proc)


class SilentServer:
    """Accepts connections and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.done = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.done:
            try:
                conn, _ = self.sock.accept()
                self.held.append(conn)
            except OSError:
                return

    def stop(self):
        self.done = True
        self.sock.close()
        for c in self.held:
            c.close()


def exporter_config(directory, modules):
    return private_file(directory, "exporter.json", json.dumps({"modules": modules}))


def module(targets, password=MONITOR[1], timeout=5, **extra):
    """A module of the exporter's configuration; password None leaves it out
    (for a passwordFile in extra)."""
    m = {"user": MONITOR[0], "keyPhrase": KEY_PHRASE, "timeoutSeconds": timeout,
         "targets": targets}
    if password is not None:
        m["password"] = password
    m.update(extra)
    return m


class Exporter:
    def __init__(self, config, *extra, log_format="text"):
        self.log = tempfile.TemporaryFile(mode="w+")
        env = {k: v for k, v in os.environ.items() if k != "TVBASE_WRAPPING_KEY_PHRASE"}
        self.proc = _start([EXPORTER, "--config", config, "--port", "0",
                            "--log-format", log_format, *extra], env=env, stderr=self.log)
        self.port = int(_read_line(self.proc, r"listening on 127\.0\.0\.1:(\d+)",
                                   "tvbase-exporter").group(1))
        self.base = "http://127.0.0.1:%d" % self.port

    def get(self, path, headers=None, timeout=30):
        """(status, content type, body) of GET path."""
        request = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return answer.status, answer.headers.get("Content-Type"), answer.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read().decode()

    def log_lines(self):
        self.log.seek(0)
        return self.log.read().splitlines()

    def stop(self):
        stop(self.proc)
        self.log.close()


def parse_metrics(text):
    """{(name, frozenset of label pairs): value} of an exposition text."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.match(r'^([a-zA-Z_:][\w:]*)(?:\{(.*)\})? (\S+)$', line)
        assert m, "not a sample line: %r" % line
        labels = frozenset(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2) or ""))
        key = (m.group(1), labels)
        assert key not in samples, "duplicate series %r" % line
        samples[key] = float(m.group(3))
    return samples


def value(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(what, check, timeout):
    """check()'s first true answer within timeout seconds, else an AssertionError."""
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %s s" % (what, timeout))
        time.sleep(0.2)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc.stdout:
        proc.stdout.close()


def stop_all():
    for proc in _started:
        stop(proc)
