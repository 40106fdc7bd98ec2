"""The console's API document (docs/openapi.json) as the tests read it: every
answer a test gets is checked against the document's answer for its method,
path and status, and an answer the document does not describe is a failure."""

import json
import os
import re
import urllib.parse

import jsonschema

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                    "openapi.json")
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


class Undocumented(AssertionError):
    pass


class Document:
    def __init__(self, path=PATH):
        with open(path) as f:
            self.doc = json.load(f)
        self.resolver = jsonschema.RefResolver(base_uri="", referrer=self.doc)
        # "/api/servers/{id}" matches one path segment where the braces are.
        self.templates = [(template, re.compile(
            "^" + re.sub(r"\\\{[^/]+?\\\}", "[^/]+", re.escape(template)) + "$"))
            for template in self.doc["paths"]]

    def resolve(self, node):
        while "$ref" in node:
            node = self.resolver.resolve(node["$ref"])[1]
        return node

    def template_of(self, path):
        """The document's path template for a request's path (its query cut off)."""
        path = urllib.parse.urlsplit(path).path
        if path in self.doc["paths"]:
            return path
        for template, pattern in self.templates:
            if pattern.match(path):
                return template
        return None

    def operations(self):
        """(METHOD, template) of every operation the document lists."""
        return {(m.upper(), t) for t, item in self.doc["paths"].items() for m in item
                if m in METHODS}

    def routes(self):
        """The operations the console serves: those with an answer of success;
        a method listed only to say it is refused is none."""
        return {(m, t) for m, t in self.operations()
                if any(s.startswith("2") for s in self.doc["paths"][t][m.lower()]["responses"])}

    def _fallback(self, path):
        # What answers a path or a method the document does not list.
        other = self.doc["x-other-routes"]
        return other["api"] if path.startswith("/api/") else other["other"]

    def answer(self, method, path, status):
        """The document's answer for a request and a status; Undocumented when
        it has none."""
        where = urllib.parse.urlsplit(path).path
        template = self.template_of(where)
        # HEAD is answered wherever GET is, with the same head and no body.
        key = "get" if method.upper() == "HEAD" else method.lower()
        item = self.doc["paths"].get(template, {}) if template else {}
        if key in item:
            answers = item[key]["responses"]
            what = "%s %s" % (method, template)
        else:
            answers = self._fallback(where)
            what = "%s %s (a route the document does not list)" % (method, where)
        answer = answers.get(str(status)) or answers.get("default")
        if answer is None:
            raise Undocumented("%s: status %d is not in the document (it lists %s)"
                               % (what, status, ", ".join(sorted(answers))))
        return what, self.resolve(answer)

    def check(self, method, path, status, body, content_type="", has_body=True):
        """Checks one answer. body is the bytes received; has_body is false for
        the answer to a HEAD. Pages outside the API are not the document's."""
        where = urllib.parse.urlsplit(path).path
        if not where.startswith("/api/") and self.template_of(where) is None:
            return
        what, answer = self.answer(method, path, status)
        content = answer.get("content", {})
        if not content:
            return
        if "application/json" not in content:
            raise Undocumented("%s %d: the document gives no JSON answer" % (what, status))
        if not content_type.startswith("application/json"):
            raise Undocumented("%s %d: answered %r, the document says application/json"
                               % (what, status, content_type))
        if method.upper() == "HEAD" or not has_body:
            return
        try:
            doc = json.loads(body)
        except ValueError as e:
            raise Undocumented("%s %d: the body is no JSON (%s): %r"
                               % (what, status, e, body[:200])) from None
        schema = content["application/json"].get("schema", {})
        validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
        if errors:
            raise Undocumented("%s %d: the answer is not the document's:\n  %s\nanswer: %s" % (
                what, status, "\n  ".join(
                    "%s: %s" % ("/".join(map(str, e.absolute_path)) or "(whole)", e.message)
                    for e in errors[:5]), json.dumps(doc)[:500]))


_document = None


def document():
    """The document, read once per test process."""
    global _document
    if _document is None:
        _document = Document()
    return _document
