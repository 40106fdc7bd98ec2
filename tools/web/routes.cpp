// What answers which path: the headers every answer carries, the answers to
// failures no route gives, the pages and the API.
#include "audit.h"
#include "console.h"
#include "json_reply.h"
#include "request_policy.h"

namespace tvbase::web {

namespace {

httplib::Headers securityHeaders(bool tls) {
    httplib::Headers headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"}};
    if (tls) headers.emplace("Strict-Transport-Security", "max-age=31536000");
    return headers;
}

// Failures the routes do not answer themselves: a short text, or the API's
// error document, never an empty page.
void answerFailures(httplib::Server& server) {
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        const bool api = req.path.rfind("/api/", 0) == 0;
        const char* meaning = res.status == 404   ? "no such page"
                              : res.status == 413 ? "the request is too large"
                              : res.status == 405 ? "method not allowed"
                                                  : "the request was not understood";
        // A limit hit (a body or head too large) or a request not understood:
        // the trail has it too; a missing page is no refusal.
        if (res.status != 404)
            logRefusal(req.remote_addr, res.status, "httpError",
                       req.method.empty() ? std::string(meaning)
                                          : logText(req.method) + " " + logText(req.path) + ": " +
                                                meaning);
        if (api) {
            sendConsoleError(res, res.status, "httpError", meaning);
        } else {
            res.set_content(std::string(meaning) + "\n", "text/plain; charset=utf-8");
        }
    });
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
            logRefusal(req.remote_addr, 500, "internalError", logText(req.path));
            sendConsoleError(res, 500, "internalError", "the console failed to answer");
        });
}

}  // namespace

void Console::install(httplib::Server& server) {
    server.set_payload_max_length(16 * 1024);
    server.set_default_headers(securityHeaders(options_.tls));
    answerFailures(server);
    // Before any route: a browser that reached this address under a name of
    // another site (DNS rebinding) gets nothing of the console, not even a page.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const int status = req.get_header_value_count("Host") == 1
                               ? hostRefusal(host, options_.names)
                               : 400;
        if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
        const std::string meaning =
            status == 421 ? "the console does not answer to the name \"" + logText(hostName(host)) +
                                "\"; its operator lists its names with --allow-host"
                          : "the request needs one Host header naming the console";
        logRefusal(req.remote_addr, status, status == 421 ? "misdirected" : "badHost", meaning);
        sendConsoleError(res, status, status == 421 ? "misdirected" : "badHost", meaning);
        // The body, if any, is left unread: the connection cannot carry another request.
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    files_.install(server);
    installApi(server);
}

void Console::installApi(httplib::Server& server) {
    using Request = const httplib::Request&;
    using Response = httplib::Response&;
    // The resources of a signed-on session that only read.
    const struct {
        const char* path;
        void (Console::*handler)(WebSession&, httplib::Response&);
    } reads[] = {{"/api/server", &Console::server},
                 {"/api/environment", &Console::environment},
                 {"/api/web-server", &Console::webServer},
                 {"/api/host-definitions", &Console::hostDefinitions}};
    server.Get("/api/config", [this](Request, Response res) { config(res); });
    server.Post("/api/session", [this](Request req, Response res) { signOn(req, res); });
    server.Delete("/api/session", [this](Request req, Response res) { signOff(req, res); });
    for (const auto& read : reads) {
        server.Get(read.path, [this, handler = read.handler](Request req, Response res) {
            withSession(req, res, false,
                        [this, handler](WebSession& s, Response r) { (this->*handler)(s, r); });
        });
    }
    server.Get("/api/hosts", [this](Request req, Response res) { hosts(req, res); });
    server.Post("/api/multi-host", [this](Request req, Response res) { multiHost(req, res); });
    // Any other /api/ path, of any method.
    const auto unknown = [](Request, Response res) {
        sendConsoleError(res, 404, "notFound", "no such API");
    };
    server.Get("/api/.*", unknown);
    server.Post("/api/.*", unknown);
    server.Delete("/api/.*", unknown);
    server.Put("/api/.*", unknown);
    server.Patch("/api/.*", unknown);
}

}  // namespace tvbase::web
