// One handler for each resource the console reads or starts on the job server.
#include <nlohmann/json.hpp>

#include "api_input.h"
#include "console.h"
#include "json_reply.h"

namespace tvbase::web {

using nlohmann::json;

namespace {
worker::Call callOf(worker::Op op, std::string text = {}) {
    worker::Call call;
    call.op = op;
    call.text = std::move(text);
    return call;
}
}  // namespace

// GET /api/config: what the sign-on page offers.
void Console::config(Response& res) {
    json words = json::object();
    for (size_t code = 0; code < options_.stateWords.size(); ++code)
        words[std::to_string(code)] = options_.stateWords[code];
    sendJson(res, 200,
             {{"host", options_.defaultHost},
              {"port", options_.defaultPort},
              {"user", options_.defaultUser},
              {"stateWords", words}});
}

// GET /api/server: a connection's server and sign-on, as the console holds them.
void Console::server(WebSession& s, ServerConnection& c, Response& res) {
    sendJson(res, 200, serverDocument(s, c));
}

void Console::environment(WebSession& s, ServerConnection& c, Response& res) {
    relay(&s, c, callOf(worker::Op::environment), res);
}

void Console::webServer(WebSession& s, ServerConnection& c, Response& res) {
    relay(&s, c, callOf(worker::Op::webServer), res);
}

void Console::hostDefinitions(WebSession& s, ServerConnection& c, Response& res) {
    relay(&s, c, callOf(worker::Op::hostDefinitions), res);
}

// GET /api/host-counts: the whole list counted by state in the worker, so that
// an overview of several servers need not carry every record of each.
void Console::hostCounts(WebSession& s, ServerConnection& c, Response& res) {
    relay(&s, c, callOf(worker::Op::hostCounts), res);
}

// GET /api/hosts?group=NAME
void Console::hosts(const Request& req, Response& res) {
    const std::string group = req.get_param_value("group");
    std::string error;
    if (!validName(group, &error)) return sendConsoleError(res, 400, "badInput", error);
    withConnection(req, res, false, Needs::server,
                   [&](WebSession& s, ServerConnection& c, Response& r) {
                       // Never a null name: the worker asks for "" when the group is empty.
                       relay(&s, c, callOf(worker::Op::hosts, group), r);
                   });
}

// POST /api/multi-host {"name": ...}
void Console::multiHost(const Request& req, Response& res) {
    std::string name;
    std::string error;
    if (!parseMultiHostBody(req.body, &name, &error))
        return sendConsoleError(res, 400, "badInput", error);
    withConnection(req, res, true, Needs::server, [&](WebSession& s, ServerConnection& c,
                                                      Response& r) {
        std::string refusal;
        if (!mayStartMultiHost(options_, c.user, &refusal)) {
            refuse(req, r, 403, "notPermitted", refusal);
            AuditEntry entry = auditEntry(s, c, std::nullopt);
            entry.extra = {{"name", name}, {"outcome", std::string("refused")}, {"status", 403.0}};
            logAudit("warn", "multi-host start", entry);
            return;
        }
        int32_t code = 0;
        const int status = relay(&s, c, callOf(worker::Op::multiHost, name), r, &code);
        AuditEntry entry = auditEntry(s, c, code);
        entry.extra = {{"name", name},
                       {"outcome", std::string(status == 200 ? "started" : "failed")},
                       {"status", static_cast<double>(status)}};
        logAudit(status == 200 ? "info" : "warn", "multi-host start", entry);
    });
}

}  // namespace tvbase::web
