"""`tvbase check` as a monitoring system runs it: against the reference server
in each of its four outcomes (and a silent server for UNKNOWN), its one line
parsed by the plug-in guidelines' grammar and held against its exit code."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness as h  # noqa: E402

EXIT = {"OK": 0, "WARNING": 1, "CRITICAL": 2, "UNKNOWN": 3}
# 'label'=value[UOM];[warn];[crit];[min];[max]
PERF = re.compile(r"^('[^']+'|[^'= ]+)=(-?[0-9.]+)([a-zA-Z%]*)"
                  r"(?:;([~@0-9.:-]*)(?:;([~@0-9.:-]*)(?:;(-?[0-9.]*)(?:;(-?[0-9.]*))?)?)?)?$")

HOSTS = [h.host("a", "running"), h.host("b", "running"), h.host("c", "waiting"),
         h.host("d", "stopped")]


def parse(stdout):
    """(status word, text, {label: (value, uom, warn, crit, min, max)}) of the
    one status line, as a monitoring system reads it."""
    lines = stdout.splitlines()
    assert len(lines) == 1, "one line expected: %r" % stdout
    m = re.match(r"^TVBASE (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]*?)(?: \| (.*))?$", lines[0])
    assert m, "not a plug-in line: %r" % lines[0]
    perf = {}
    for item in (m.group(3) or "").split():
        p = PERF.match(item)
        assert p, "not perfdata: %r" % item
        perf[p.group(1)] = (float(p.group(2)), p.group(3), p.group(4) or "", p.group(5) or "",
                            p.group(6), p.group(7))
    return m.group(1), m.group(2), perf


class CheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tvbase-check-test-")
        cls.server = h.ReferenceServer(cls.dir, HOSTS)
        cls.silent = h.SilentServer()
        cls.password = h.private_file(cls.dir, "pw", h.MONITOR[1] + "\n")

    @classmethod
    def tearDownClass(cls):
        h.stop_all()
        cls.silent.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def check(self, *args, port=None, password=None, key=h.KEY_PHRASE, user=h.MONITOR[0],
              timeout="10"):
        env = dict(os.environ)
        env.pop("TVBASE_WRAPPING_KEY_PHRASE", None)
        if key:
            env["TVBASE_WRAPPING_KEY_PHRASE"] = key
        argv = [h.CLI, "--host", "127.0.0.1", "--port", str(port or self.server.port),
                "--timeout", timeout, "--user", user, "check", "--password-file", password or self.password, *args]
        started = time.monotonic()
        done = subprocess.run(argv, capture_output=True, text=True, timeout=60, env=env)
        status, text, perf = parse(done.stdout)
        self.assertEqual(done.returncode, EXIT[status], done.stdout)
        return status, text, perf, time.monotonic() - started

    def test_each_outcome(self):
        cases = [  # (arguments, status)
            ([], "OK"),
            (["-w", "waiting=0", "-c", "stopped=1"], "WARNING"),
            (["-w", "waiting=0", "-c", "stopped=0"], "CRITICAL"),
            (["--critical", "running=3:"], "CRITICAL"),
            (["--warning", "running=@2:2"], "WARNING"),
            (["-w", "running=~:2", "-w", "waiting=1", "-c", "stopped=@5:"], "OK"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                status, text, perf, _ = self.check(*args)
                self.assertEqual(status, expected, text)
                self.assertIn("4 hosts", text)
                self.assertEqual({k: v[0] for k, v in perf.items() if k != "time"},
                                 {"stopped": 1, "running": 2, "waiting": 1,
                                  "host_definitions": 2})
                self.assertEqual(perf["time"][1], "s")
                self.assertEqual((perf["running"][4], perf["running"][5]), ("0", "4"))
        _, _, perf, _ = self.check("-w", "waiting=0", "-c", "stopped=@1:")
        self.assertEqual(perf["waiting"][2:4], ("0", ""))
        self.assertEqual(perf["stopped"][2:4], ("", "@1:"))

    def test_failures(self):
        wrong = h.private_file(self.dir, "wrong", "not-the-password\n")
        cases = [  # (keyword arguments, status, text)
            ({"port": h.free_port()}, "CRITICAL", "connect failed"),
            ({"password": wrong}, "CRITICAL", "sign-on failed"),
            ({"key": None}, "UNKNOWN", "key phrase"),
        ]
        for kwargs, expected, words in cases:
            with self.subTest(case=kwargs):
                status, text, _, _ = self.check(**kwargs)
                self.assertEqual(status, expected, text)
                self.assertIn(words, text)

    def test_a_silent_server_is_unknown_within_the_timeout(self):
        status, text, _, took = self.check(port=self.silent.port, timeout="1")
        self.assertEqual(status, "UNKNOWN", text)
        self.assertIn("within 1 s", text)
        self.assertLess(took, 5)

    def test_bad_arguments_are_unknown(self):
        readable = h.private_file(self.dir, "readable", "x\n")
        os.chmod(readable, 0o644)
        cases = [
            ["-w", "paused=1"],
            ["-w", "waiting=5:1"],
            ["-c", "waiting"],
            ["--no-such-option"],
            ["--password-file", readable],
            ["--password-file", os.path.join(self.dir, "missing")],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, text, _, _ = self.check(*args)
                self.assertEqual(status, "UNKNOWN", text)
        env = dict(os.environ, TVBASE_WRAPPING_KEY_PHRASE=h.KEY_PHRASE)
        for argv in ([h.CLI, "--timeout", "x", "check"], [h.CLI, "--port", "0", "check"],
                     [h.CLI, "check", "--json"]):
            with self.subTest(argv=argv[1:]):
                done = subprocess.run(argv, capture_output=True, text=True, timeout=30, env=env,
                                      stdin=subprocess.DEVNULL)
                status, _, _ = parse(done.stdout)
                self.assertEqual((status, done.returncode), ("UNKNOWN", 3), done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
