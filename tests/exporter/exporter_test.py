"""tvbase-exporter against the reference server over loopback: what a probe
answers for a job server that works and for one that fails at each step, the
requests it refuses, its answers read by promtool check metrics, a hostile
client, its configuration checks, its reload and its JSON log."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness as h  # noqa: E402

HOSTS = [h.host("tyo-app01", "running"), h.host("tyo-db02", "waiting"),
         h.host("osa-app01", "stopped"), h.host("osa-db02", "running"),
         h.host('odd"name\\x', "waiting")]


class ExporterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tvbase-exporter-test-")
        cls.server = h.ReferenceServer(cls.dir, HOSTS)
        cls.silent = h.SilentServer()
        pw = h.private_file(cls.dir, "monitor.pw", h.MONITOR[1] + "\n")
        cls.config = h.exporter_config(cls.dir, {
            "default": h.module(["127.0.0.1"], password=None, passwordFile=pw),
            "wrong": h.module(["127.0.0.1"], password="not-the-password"),
            "quick": h.module(["127.0.0.1"], timeout=1),
            "named": h.module(["localhost"]),
        })
        cls.exporter = h.Exporter(cls.config, log_format="json")

    @classmethod
    def tearDownClass(cls):
        cls.exporter.stop()
        h.stop_all()
        cls.silent.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def probe(self, target, module=None, headers=None):
        path = "/probe?target=" + target + ("&module=" + module if module else "")
        return self.exporter.get(path, headers)

    def test_probe_of_a_working_server(self):
        status, kind, body = self.probe("127.0.0.1:%d" % self.server.port)
        self.assertEqual(status, 200)
        self.assertTrue(kind.startswith("text/plain; version=0.0.4"), kind)
        m = h.parse_metrics(body)
        self.assertEqual(h.value(m, "tvbase_up"), 1)
        self.assertEqual(h.value(m, "tvbase_protocol_level"), 206)
        self.assertEqual(h.value(m, "tvbase_host_definitions"), 2)
        self.assertEqual(h.value(m, "tvbase_hosts", state="running"), 2)
        self.assertEqual(h.value(m, "tvbase_hosts", state="waiting"), 2)
        self.assertEqual(h.value(m, "tvbase_hosts", state="stopped"), 1)
        for record in HOSTS:
            name = record["text1"].replace("\\", "\\\\").replace('"', '\\"')
            states = {s: h.value(m, "tvbase_host_state", host=name, state=s)
                      for s in ("stopped", "running", "waiting")}
            expected = {s: float(record["stateBits"] == h.STATE_BITS[s]) for s in states}
            self.assertEqual(states, expected, record["text1"])
        self.assertGreater(h.value(m, "tvbase_probe_duration_seconds"), 0)
        self.assertNotIn(("tvbase_probe_error", frozenset()), m)

    def test_failed_probes_answer_200_with_the_step_and_code(self):
        cases = [  # (target, module, step, code)
            ("127.0.0.1:%d" % self.server.port, "wrong", "sign-on", None),
            ("127.0.0.1:%d" % h.free_port(), None, "connect", "1106"),
            ("127.0.0.1:%d" % self.silent.port, "quick", None, None),
        ]
        for target, module, step, code in cases:
            with self.subTest(target=target, module=module):
                started = time.monotonic()
                status, _, body = self.probe(target, module)
                took = time.monotonic() - started
                self.assertEqual(status, 200, body)
                m = h.parse_metrics(body)
                self.assertEqual(h.value(m, "tvbase_up"), 0)
                errors = [dict(labels) for (name, labels) in m if name == "tvbase_probe_error"]
                self.assertEqual(len(errors), 1, body)
                if step:
                    self.assertEqual(errors[0]["step"], step)
                if code:
                    self.assertEqual(errors[0]["code"], code)
                self.assertNotIn(("tvbase_hosts", frozenset({("state", "running")})), m)
                if module == "quick":
                    # A silent server: the probe ends at its module's time-out
                    # (1 s) as a whole, with the time-out's code.
                    self.assertEqual(errors[0]["code"], "1105", body)
                    self.assertLess(took, 4, "the probe outlived its time-out")

    def test_a_scrapers_shorter_timeout_bounds_the_probe(self):
        started = time.monotonic()
        status, _, body = self.probe("127.0.0.1:%d" % self.silent.port, None,
                                     {"X-Prometheus-Scrape-Timeout-Seconds": "1.5"})
        self.assertEqual(status, 200)
        self.assertEqual(h.value(h.parse_metrics(body), "tvbase_up"), 0)
        self.assertLess(time.monotonic() - started, 3.5)

    def test_probes_take_turns_within_their_bounds(self):
        # Two probes of a silent server at once, 1 s each: the second waits for
        # its turn, and its wait counts against its own bound.
        answers = []
        target = "127.0.0.1:%d" % self.silent.port

        def one():
            started = time.monotonic()
            _, _, body = self.probe(target, "quick")
            answers.append((time.monotonic() - started, h.parse_metrics(body)))

        threads = [threading.Thread(target=one) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(len(answers), 2)
        steps = sorted(dict(l)["step"] for m in (a[1] for a in answers)
                       for (n, l) in m if n == "tvbase_probe_error")
        self.assertIn("wait for the previous probe", steps)
        for took, metrics in answers:
            self.assertEqual(h.value(metrics, "tvbase_up"), 0)
            self.assertLess(took, 4)

    def test_refused_requests(self):
        port = self.server.port
        cases = [  # (path, status)
            ("/probe", 400),
            ("/probe?target=", 400),
            ("/probe?target=127.0.0.1:%d&module=nosuch" % port, 400),
            ("/probe?target=127.0.0.1:99999", 400),
            ("/probe?target=%5B::1", 400),
            ("/probe?target=10.0.0.1:%d" % port, 403),
            ("/probe?target=127.0.0.2:%d" % port, 403),
            ("/probe?target=localhost:%d" % port, 403),   # a name, where addresses are listed
            ("/probe?target=2130706433:%d" % port, 403),  # 127.0.0.1 spelled as a number
            ("/probe?target=127.0.0.1:%d&module=named" % port, 403),
            ("/nothing", 404),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                status, _, body = self.exporter.get(path)
                self.assertEqual(status, expected, body)
        status, _, body = self.probe("localhost:%d" % port, "named")
        self.assertEqual(status, 200)
        self.assertEqual(h.value(h.parse_metrics(body), "tvbase_up"), 1)
        with socket.create_connection(("127.0.0.1", self.exporter.port), 5) as s:
            s.sendall(b"POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 405 "))

    def test_own_metrics_count_probes_and_errors(self):
        self.probe("127.0.0.1:%d" % self.server.port, "wrong")
        self.probe("10.9.9.9:1")
        status, _, body = self.exporter.get("/metrics")
        self.assertEqual(status, 200)
        m = h.parse_metrics(body)
        self.assertEqual(h.value(m, "tvbase_exporter_build_info", version="0.1.0"), 1)
        self.assertGreaterEqual(h.value(m, "tvbase_exporter_probes_total", module="wrong"), 1)
        self.assertGreaterEqual(
            h.value(m, "tvbase_exporter_probes_refused_total", reason="target not allowed"), 1)
        errors = [dict(l)["code"] for (n, l) in m if n == "tvbase_exporter_probe_errors_total"]
        self.assertTrue(errors)
        for name in ("process_cpu_seconds_total", "process_resident_memory_bytes",
                     "process_open_fds", "process_start_time_seconds"):
            self.assertIsNotNone(h.value(m, name), name)
        self.assertGreater(h.value(m, "process_resident_memory_bytes"), 1e5)

    def test_promtool_finds_nothing_wrong(self):
        promtool = shutil.which("promtool")
        if promtool is None:
            self.skipTest("promtool is missing: scripts/setup.sh installs Debian's prometheus")
        answers = [self.exporter.get("/metrics")[2],
                   self.probe("127.0.0.1:%d" % self.server.port)[2],
                   self.probe("127.0.0.1:%d" % self.server.port, "wrong")[2]]
        for body in answers:
            done = subprocess.run([promtool, "check", "metrics"], input=body, text=True,
                                  capture_output=True, timeout=30)
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""), body[:400])

    def test_hostile_clients_are_bounded(self):
        # Connections that send nothing, one that sends a head without end,
        # and one far too long: the exporter answers others meanwhile.
        idle = [socket.create_connection(("127.0.0.1", self.exporter.port), 5) for _ in range(8)]
        try:
            started = time.monotonic()
            status, _, _ = self.exporter.get("/metrics", timeout=5)
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - started, 3)
            with socket.create_connection(("127.0.0.1", self.exporter.port), 5) as s:
                s.sendall(b"GET /metrics HTTP/1.1\r\nX: " + b"a" * 9000)
                s.settimeout(5)
                self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 431 "))
            # A head that never ends is dropped at the head deadline (10 s).
            idle[0].sendall(b"GET /metrics HTTP/1.1\r\n")
            idle[0].settimeout(20)
            self.assertTrue(idle[0].recv(100).startswith(b"HTTP/1.1 408 "))
        finally:
            for s in idle:
                s.close()

    def test_json_log_lines(self):
        self.probe("127.0.0.1:%d" % self.server.port)
        lines = self.exporter.log_lines()
        self.assertTrue(lines)
        events = set()
        for line in lines:
            doc = json.loads(line)
            self.assertEqual(list(doc)[:3], ["time", "level", "event"], line)
            events.add(doc["event"])
            self.assertNotIn(h.MONITOR[1], line)
        self.assertIn("listening", events)
        self.assertIn("probe", events)


class ConfigurationTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tvbase-exporter-config-")

    def tearDown(self):
        h.stop_all()
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_exporter(self, config):
        return subprocess.run([h.EXPORTER, "--config", config, "--port", "0"],
                              capture_output=True, text=True, timeout=20)

    def test_files_readable_by_others_are_refused(self):
        config = h.exporter_config(self.dir, {"default": h.module(["127.0.0.1"])})
        os.chmod(config, 0o644)
        done = self.run_exporter(config)
        self.assertEqual(done.returncode, 2)
        self.assertIn("every user can read it", done.stderr)
        pw = h.private_file(self.dir, "pw", "x\n")
        os.chmod(pw, 0o604)
        m = h.module(["127.0.0.1"], password=None, passwordFile=pw)
        config = h.exporter_config(self.dir, {"default": m})
        done = self.run_exporter(config)
        self.assertEqual(done.returncode, 2)
        self.assertIn(pw, done.stderr)

    def test_sighup_rereads_the_modules_and_keeps_them_on_a_bad_file(self):
        server = h.ReferenceServer(self.dir, [h.host("a", "running")])
        config = h.exporter_config(self.dir, {"default": h.module(["127.0.0.1"],
                                                                  password="wrong-pw")})
        exporter = h.Exporter(config)
        target = "/probe?target=127.0.0.1:%d" % server.port
        up = lambda: h.value(h.parse_metrics(exporter.get(target)[2]), "tvbase_up")  # noqa
        self.assertEqual(up(), 0)
        h.exporter_config(self.dir, {"default": h.module(["127.0.0.1"])})
        exporter.proc.send_signal(1)
        h.wait_for("the reloaded password", lambda: up() == 1, 10)
        with open(config, "w") as f:
            f.write("{broken")
        exporter.proc.send_signal(1)
        h.wait_for("the log of the kept configuration",
                   lambda: any("configuration kept" in l for l in exporter.log_lines()), 10)
        self.assertEqual(up(), 1)
        exporter.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
