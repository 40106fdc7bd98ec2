// What answers which path: the headers every answer carries, the answers to
// failures no route gives, the pages and the API.
#include <exception>

#include "audit.h"
#include "console.h"
#include "json_reply.h"
#include "request_policy.h"

namespace tvbase::web {

namespace {

void addSecurityHeaders(Response& res, bool tls) {
    static const std::pair<const char*, const char*> headers[] = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"}};
    for (const auto& [name, value] : headers) res.set_header(name, value);
    if (tls) res.set_header("Strict-Transport-Security", "max-age=31536000");
}

// A failure no route answers itself: a short text, or the API's error
// document, never an empty page.
void answerFailure(const std::string& path, Response& res) {
    const bool api = path.rfind("/api/", 0) == 0;
    const char* meaning = res.status == 404   ? "no such page"
                          : res.status == 413 ? "the request is too large"
                          : res.status == 405 ? "method not allowed"
                          : res.status == 431 ? "the request's headers are too large"
                                              : "the request was not understood";
    if (api) {
        sendConsoleError(res, res.status, "httpError", meaning);
    } else {
        res.set_content(std::string(meaning) + "\n", "text/plain; charset=utf-8");
    }
}

}  // namespace

void Console::handle(const Request& req, Response& res) {
    try {
        // Before any route: a browser that reached this address under a name of
        // another site (DNS rebinding) gets nothing of the console, not even a page.
        if (!refusedHost(req, res)) route(req, res);
    } catch (const std::exception&) {
        logRefusal(req.remote_addr, 500, "internalError", logText(req.path));
        res = Response();
        sendConsoleError(res, 500, "internalError", "the console failed to answer");
    }
    addSecurityHeaders(res, options_.tls);
}

bool Console::refusedHost(const Request& req, Response& res) {
    size_t hosts = 0;
    for (const auto& [name, value] : req.headers) hosts += sameName(name, "Host") ? 1 : 0;
    const std::string host = req.get_header_value("Host");
    const int status = hosts == 1 ? hostRefusal(host, options_.names) : 400;
    if (status == 0) return false;
    const std::string meaning =
        status == 421 ? "the console does not answer to the name \"" + logText(hostName(host)) +
                            "\"; its operator lists its names with --allow-host"
                      : "the request needs one Host header naming the console";
    logRefusal(req.remote_addr, status, status == 421 ? "misdirected" : "badHost", meaning);
    sendConsoleError(res, status, status == 421 ? "misdirected" : "badHost", meaning);
    // The connection cannot carry another request.
    res.set_header("Connection", "close");
    return true;
}

void Console::answerRefusal(int status, const std::string& path, const std::string& peer,
                            Response& res) {
    res.status = status;
    answerFailure(path, res);
    // A limit hit (a body or head too large) or a request not understood: the
    // trail has it too.
    logRefusal(peer, status, "httpError",
               path.empty() ? res.body : logText(path) + ": " + res.body);
    addSecurityHeaders(res, options_.tls);
}

void Console::route(const Request& req, Response& res) {
    if (req.path.rfind("/api/", 0) == 0) return routeApi(req, res);
    if (req.path == "/livez" || req.path == "/readyz") return health(req, res);
    if (req.method == "GET" || req.method == "HEAD") {
        if (files_.serve(req.path, res)) return;
        res.status = 404;
    } else {
        res.status = 405;
    }
    answerFailure(req.path, res);
}

void Console::routeApi(const Request& req, Response& res) {
    const std::string& path = req.path;
    const std::string& method = req.method;
    const bool get = method == "GET" || method == "HEAD";
    // The resources of one of the session's servers that only read.
    const struct {
        const char* path;
        void (Console::*handler)(WebSession&, ServerConnection&, Response&);
        Needs needs;
    } reads[] = {{"/api/server", &Console::server, Needs::document},
                 {"/api/environment", &Console::environment, Needs::server},
                 {"/api/web-server", &Console::webServer, Needs::server},
                 {"/api/host-definitions", &Console::hostDefinitions, Needs::server},
                 {"/api/host-counts", &Console::hostCounts, Needs::server}};
    static const std::string serverPrefix = "/api/servers/";
    if (get && path == "/api/config") return config(res);
    if (path == "/api/session" && method == "POST") return signOn(req, res);
    if (path == "/api/session" && method == "DELETE") return signOff(req, res);
    if (path == "/api/servers" && method == "POST") return addServer(req, res);
    if (path == "/api/servers" && get) return listServers(req, res);
    if (path.rfind(serverPrefix, 0) == 0 && method == "DELETE")
        return removeServer(req, res, path.substr(serverPrefix.size()));
    for (const auto& read : reads) {
        if (get && path == read.path) {
            return withConnection(req, res, false, read.needs,
                                  [this, handler = read.handler](
                                      WebSession& s, ServerConnection& c, Response& r) {
                                      (this->*handler)(s, c, r);
                                  });
        }
    }
    if (get && path == "/api/hosts") return hosts(req, res);
    if (path == "/api/multi-host" && method == "POST") return multiHost(req, res);
    // Any other /api/ path, of any method.
    sendConsoleError(res, 404, "notFound", "no such API");
}

}  // namespace tvbase::web
