"""The API's document itself: its operations are exactly the console's routes,
the console serves it, and the checker the other tests rely on refuses what it
must."""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import api_document  # noqa: E402
import harness  # noqa: E402

ROUTES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "web",
                      "routes.cpp")


def code_routes():
    """(METHOD, path) of every route in the console's route table (routes.cpp):
    `get && path == "P"`, `path == "P" && method == "M"`, the table of reads
    ({"P", &Console::...}), the paths route() hands on (`req.path == "P"`),
    which answer GET, and the routes of a prefix (`path.rfind(prefix, 0) == 0 &&
    method == "M"`, the prefix a `static const std::string` of the room), whose
    rest is the id the document names {id}."""
    with open(ROUTES) as f:
        source = f.read()
    found = set()
    for path in re.findall(r'\bget && path == "([^"]+)"', source):
        found.add(("GET", path))
    for path, method in re.findall(r'\bpath == "([^"]+)" && method == "([A-Z]+)"', source):
        found.add((method, path))
    for path in re.findall(r'\{"(/api/[^"]+)", &Console::', source):
        found.add(("GET", path))
    for path in re.findall(r'\breq\.path == "(/[^"]+)"', source):
        found.add(("GET", path))
    prefixes = dict(re.findall(r'static const std::string (\w+) = "(/api/[^"]+/)";', source))
    for name, method in re.findall(r'\bpath\.rfind\((\w+), 0\) == 0 && method == "([A-Z]+)"',
                                   source):
        found.add((method, prefixes[name] + "{id}"))
    return found


class DocumentTest(unittest.TestCase):
    def setUp(self):
        self.doc = api_document.document()

    def test_the_documents_routes_are_the_consoles(self):
        routes = code_routes()
        self.assertTrue(routes)
        documented = self.doc.routes()
        self.assertEqual(sorted(routes - documented), [], "routes the document lacks")
        self.assertEqual(sorted(documented - routes), [], "documented routes the console lacks")

    def test_every_reference_resolves_and_every_operation_is_named_once(self):
        refs = []

        def walk(node):
            if isinstance(node, dict):
                if "$ref" in node:
                    refs.append(node["$ref"])
                for value in node.values():
                    walk(value)
            elif isinstance(node, list):
                for value in node:
                    walk(value)
        walk(self.doc.doc)
        self.assertTrue(refs)
        for ref in set(refs):
            with self.subTest(ref=ref):
                self.doc.resolver.resolve(ref)
        ids = [op["operationId"] for item in self.doc.doc["paths"].values()
               for m, op in item.items() if m in api_document.METHODS]
        self.assertEqual(len(ids), len(set(ids)), sorted(ids))

    def test_the_checker_refuses_what_the_document_does_not_say(self):
        error = json.dumps({"error": {"code": None, "name": "notSignedOn",
                                      "meaning": "not signed on"}}).encode()
        live = json.dumps({"status": "live"}).encode()
        ok, bad = None, api_document.Undocumented
        j = "application/json; charset=utf-8"
        cases = [  # method, path, status, body, content type, outcome
            ("GET", "/api/server", 401, error, j, ok),
            ("HEAD", "/api/server", 401, b"", j, ok),
            ("GET", "/api/server", 418, error, j, bad),            # a status not listed
            ("GET", "/api/server", 401, b"{}", j, bad),            # a body not the schema's
            ("GET", "/api/server", 401, b"<html>", j, bad),        # no JSON
            ("GET", "/api/server", 401, error, "text/plain", bad),
            ("GET", "/api/server", 200, error, j, bad),            # an error as a success
            ("GET", "/api/hosts?group=x", 401, error, j, ok),      # the query is no part of it
            ("GET", "/api/config", 200, json.dumps(
                {"host": "h", "port": 1, "user": "", "more": 1}).encode(), j, bad),
            ("GET", "/api/nothing", 404, json.dumps({"error": {
                "code": None, "name": "notFound", "meaning": "no such API"}}).encode(), j, ok),
            ("GET", "/api/nothing", 200, b"{}", j, bad),
            ("PUT", "/api/session", 404, json.dumps({"error": {
                "code": None, "name": "notFound", "meaning": "no such API"}}).encode(), j, ok),
            ("GET", "/api/environment", 502, json.dumps({"error": {
                "code": 1106, "name": "kSocketConnect", "meaning": "refused"},
                "sessionEnded": True}).encode(), j, ok),
            ("GET", "/api/environment", 502, json.dumps({"error": {
                "code": 1106, "name": "notFound", "meaning": "refused"}}).encode(), j, bad),
            ("GET", "/api/environment", 502, json.dumps({"error": {
                "code": None, "name": "noSuchName", "meaning": "x"}}).encode(), j, bad),
            ("GET", "/livez", 200, live, j, ok),
            ("OPTIONS", "/livez", 405, error.replace(b"notSignedOn", b"httpError"), j, ok),
            ("GET", "/livez", 503, live, j, bad),
            ("GET", "/", 200, b"<html>", "text/html", ok),          # pages are no API
        ]
        for method, path, status, body, content_type, outcome in cases:
            with self.subTest(method=method, path=path, status=status, body=body[:30]):
                check = (lambda: self.doc.check(method, path, status, body, content_type,
                                                has_body=method != "HEAD"))
                if outcome is bad:
                    self.assertRaises(bad, check)
                else:
                    check()


class ServedTest(harness.ConsoleTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.ReferenceServer(os.environ["TVBASE_SERVER"],
                                             os.environ["TVBASE_SAMPLE_CONFIG"])
        cls.console = harness.Console(os.environ["TVBASE_WEB"], cls.server.port)

    def test_served_without_a_session_as_the_file_holds_it(self):
        c = harness.Client(self.console)
        self.addCleanup(c.close)
        r, doc = c.request("GET", "/api/openapi.json")
        self.assertEqual(r.status, 200)
        self.assertEqual(doc, api_document.document().doc)
        r, _ = c.request("HEAD", "/api/openapi.json")
        self.assertEqual(r.status, 200)

    def test_every_documented_operation_is_routed(self):
        # Without a session each answers a refusal of its own (the harness
        # checks it against the document), never the notFound of no route.
        c = harness.Client(self.console)
        self.addCleanup(c.close)
        doc = api_document.document()
        for method, template in sorted(doc.operations()):
            path = re.sub(r"\{[^/]+\}", "x", template)
            with self.subTest(method=method, path=path):
                r, body = c.request(method, path, body={} if method in ("POST", "PUT") else None)
                if (method, template) in doc.routes():
                    self.assertNotEqual(r.status, 404, body)
                else:
                    self.assertEqual(r.status, 405, body)
                if method == "GET":
                    r, _ = c.request("HEAD", path)
                    self.assertNotEqual(r.status, 404)


if __name__ == "__main__":
    unittest.main(verbosity=2)
