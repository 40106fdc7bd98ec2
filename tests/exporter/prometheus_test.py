"""The whole chain on loopback: the reference server, the exporter, a real
Prometheus scraping /probe with the shipped alert rules (their waits cut to
seconds in this test's copy) and a real Alertmanager that delivers to a
webhook receiver here. A reload moves a host to waiting: the series and then
TvbaseHostWaiting follow; stopping the job server turns tvbase_up to 0 and
fires TvbaseJobServerDown. Skipped, saying so, when the packages are missing."""

import http.server
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import harness as h  # noqa: E402

RULES = os.environ.get("TVBASE_EXPORTER_RULES", "")
PROMETHEUS = shutil.which("prometheus")
ALERTMANAGER = shutil.which("prometheus-alertmanager") or shutil.which("alertmanager")
WAIT = 40  # seconds any one change may take to show


class Receiver(http.server.BaseHTTPRequestHandler):
    received = []
    lock = threading.Lock()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with Receiver.lock:
            Receiver.received.append(json.loads(body))
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def firing(name):
    """The alerts of name the receiver was sent as firing."""
    with Receiver.lock:
        return [a for n in Receiver.received for a in n["alerts"]
                if a["labels"].get("alertname") == name and a["status"] == "firing"]


@unittest.skipIf(PROMETHEUS is None or ALERTMANAGER is None,
                 "prometheus or prometheus-alertmanager is missing: scripts/setup.sh installs "
                 "Debian's packages")
class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tvbase-prometheus-test-")
        self.hosts = [h.host("tyo-app01", "running"), h.host("tyo-db02", "running")]
        self.server = h.ReferenceServer(self.dir, self.hosts)
        config = h.exporter_config(self.dir, {"default": h.module(["127.0.0.1"], timeout=2)})
        self.exporter = h.Exporter(config)
        self.receiver = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
        threading.Thread(target=self.receiver.serve_forever, daemon=True).start()

        with open(RULES) as f:
            rules = f.read()
        # The shipped rules, with every wait cut to 2 seconds.
        short, n = re.subn(r"(?m)^(\s+for: )\S+$", r"\g<1>2s", rules)
        self.assertEqual(n, 3, "the shipped rules should hold three alerts with a for:")
        with open(os.path.join(self.dir, "rules.yml"), "w") as f:
            f.write(short)

        self.am_port = h.free_port()
        with open(os.path.join(self.dir, "alertmanager.yml"), "w") as f:
            f.write("route:\n  receiver: test\n  group_by: [alertname, instance]\n"
                    "  group_wait: 1s\n  group_interval: 1s\n  repeat_interval: 1h\n"
                    "receivers:\n  - name: test\n    webhook_configs:\n"
                    "      - url: http://127.0.0.1:%d/hook\n        send_resolved: true\n"
                    % self.receiver.server_address[1])
        self.alertmanager = h._start([
            ALERTMANAGER, "--config.file", os.path.join(self.dir, "alertmanager.yml"),
            "--storage.path", os.path.join(self.dir, "am"),
            "--web.listen-address", "127.0.0.1:%d" % self.am_port,
            "--cluster.listen-address", ""])

        self.prom_port = h.free_port()
        with open(os.path.join(self.dir, "prometheus.yml"), "w") as f:
            f.write("""global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files: [rules.yml]
alerting:
  alertmanagers:
    - static_configs: [{targets: ['127.0.0.1:%(am)d']}]
scrape_configs:
  - job_name: tvbase
    metrics_path: /probe
    params: {module: [default]}
    static_configs: [{targets: ['127.0.0.1:%(server)d']}]
    relabel_configs:
      - {source_labels: [__address__], target_label: __param_target}
      - {source_labels: [__param_target], target_label: instance}
      - {target_label: __address__, replacement: '127.0.0.1:%(exporter)d'}
  - job_name: tvbase_exporter
    static_configs: [{targets: ['127.0.0.1:%(exporter)d']}]
""" % {"am": self.am_port, "server": self.server.port, "exporter": self.exporter.port})
        self.prometheus = h._start([
            PROMETHEUS, "--config.file", os.path.join(self.dir, "prometheus.yml"),
            "--storage.tsdb.path", os.path.join(self.dir, "tsdb"),
            "--web.listen-address", "127.0.0.1:%d" % self.prom_port])

    def tearDown(self):
        h.stop_all()
        self.receiver.shutdown()
        self.receiver.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def api(self, path, **params):
        url = "http://127.0.0.1:%d/api/v1/%s?%s" % (self.prom_port, path,
                                                    urllib.parse.urlencode(params))
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                return json.load(answer)["data"]
        except OSError:
            return None  # not serving yet

    def query(self, expr):
        """{instance or host: value} of an instant query."""
        data = self.api("query", query=expr)
        if not data:
            return {}
        return {r["metric"].get("host", r["metric"].get("instance")): float(r["value"][1])
                for r in data["result"]}

    def alert_state(self, name):
        data = self.api("alerts")
        states = [a["state"] for a in (data or {}).get("alerts", [])
                  if a["labels"]["alertname"] == name]
        return states[0] if states else None

    def test_states_and_alerts_flow_through(self):
        instance = "127.0.0.1:%d" % self.server.port
        h.wait_for("tvbase_up 1 in Prometheus",
                   lambda: self.query("tvbase_up").get(instance) == 1, WAIT)
        h.wait_for("the exporter's own metrics scraped",
                   lambda: self.query('up{job="tvbase_exporter"}').get(
                       "127.0.0.1:%d" % self.exporter.port) == 1, WAIT)
        waiting = 'tvbase_host_state{state="waiting"}'
        self.assertEqual(self.query(waiting), {"tyo-app01": 0, "tyo-db02": 0})
        self.assertIsNone(self.alert_state("TvbaseHostWaiting"))

        # The reload moves tyo-db02 to waiting; each probe is a new connection,
        # so the next scrape sees it.
        self.server.reload([h.host("tyo-app01", "running"), h.host("tyo-db02", "waiting")])
        h.wait_for("tyo-db02 waiting in Prometheus",
                   lambda: self.query(waiting).get("tyo-db02") == 1, WAIT)
        self.assertEqual(self.query('tvbase_hosts{state="waiting"}').get(instance), 1)
        h.wait_for("TvbaseHostWaiting firing",
                   lambda: self.alert_state("TvbaseHostWaiting") == "firing", WAIT)
        alerts = h.wait_for("TvbaseHostWaiting at the receiver",
                            lambda: firing("TvbaseHostWaiting"), WAIT)
        self.assertEqual(alerts[0]["labels"]["host"], "tyo-db02")
        self.assertEqual(alerts[0]["labels"]["instance"], instance)
        self.assertEqual(alerts[0]["labels"]["severity"], "warning")
        self.assertIn("tyo-db02", alerts[0]["annotations"]["summary"])
        self.assertFalse(firing("TvbaseJobServerDown"))

        # The job server stops: the probe still answers, with tvbase_up 0.
        self.server.stop()
        h.wait_for("tvbase_up 0 in Prometheus",
                   lambda: self.query("tvbase_up").get(instance) == 0, WAIT)
        self.assertEqual(self.query('up{job="tvbase"}').get(instance), 1,
                         "the scrape itself must succeed: no HTTP error for a job server down")
        self.assertEqual(self.query("tvbase_probe_error").get(instance), 1)
        alerts = h.wait_for("TvbaseJobServerDown at the receiver",
                            lambda: firing("TvbaseJobServerDown"), WAIT)
        self.assertEqual(alerts[0]["labels"]["instance"], instance)
        self.assertEqual(alerts[0]["labels"]["severity"], "critical")


if __name__ == "__main__":
    unittest.main(verbosity=2)
