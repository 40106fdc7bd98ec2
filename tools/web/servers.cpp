// The servers of a browser session: POST /api/servers signs on to one more,
// GET lists them from what the console holds, DELETE /api/servers/ID logs one
// out (and the session with its last).
#include <nlohmann/json.hpp>

#include "api_input.h"
#include "audit.h"
#include "console.h"
#include "json_reply.h"

namespace tvbase::web {

using nlohmann::json;

void Console::addServer(const Request& req, Response& res) {
    SignOnInput input;
    std::string error;
    const bool parsed = parseSignOnBody(req.body, &input, &error);
    auto& body = const_cast<std::string&>(req.body);
    door::wipe(body.data(), body.size());
    // Without the session's cookie and its token the request is refused
    // before its body counts for anything.
    const auto session = signedOnSession(req, res, true);
    if (!session) return;
    if (signOnRefused(req, parsed, error, input, session.get(), res)) return;
    const auto connection = startConnection(req, input, session.get(), res);
    if (!connection) return;
    if (sessions_.addConnection(*session, connection) == 0) {
        // The session ended while this one signed on.
        connection->end(true);
        res = Response();
        refuse(req, res, 401, "notSignedOn", "not signed on, or the session has ended");
        return;
    }
    logAudit("info", "server added", auditEntry(*session, *connection, 0));
    sendJson(res, 200, serverDocument(*session, *connection));
}

void Console::listServers(const Request& req, Response& res) {
    const auto session = signedOnSession(req, res, false);
    if (!session) return;
    json servers = json::array();
    for (const auto& connection : sessions_.connections(*session)) {
        const ServerConnection::State state = connection->state();
        const json& found = state.server.is_object() ? state.server : json::object();
        std::string refusal;
        servers.push_back({{"id", connection->id},
                           {"host", connection->host},
                           {"port", connection->port},
                           {"user", connection->user},
                           {"hostName", found.value("hostName", std::string())},
                           {"protocolLevel", found.value("protocolLevel", 0)},
                           {"answering", state.answering},
                           {"error", state.answering ? json() : state.error},
                           {"mayStartMultiHost",
                            mayStartMultiHost(options_, connection->user, &refusal)}});
    }
    sendJson(res, 200, {{"servers", servers}});
}

void Console::removeServer(const Request& req, Response& res, const std::string& idText) {
    int id = 0;
    if (!parseServerId(idText, &id))
        return sendConsoleError(res, 400, "badInput",
                                "the path must end in the id of one of the session's servers");
    const auto session = signedOnSession(req, res, true);
    if (!session) return;
    bool sessionEnded = false;
    const auto connection = sessions_.removeConnection(*session, id, &sessionEnded);
    if (!connection)
        return sendConsoleError(res, 404, "noSuchServer",
                                "this session holds no server of id " + std::to_string(id));
    const std::optional<int32_t> code = connection->end(true);
    AuditEntry entry = auditEntry(*session, *connection, code);
    if (sessionEnded) entry.extra.emplace_back("sessionEnded", true);
    logAudit("info", "server removed", entry);
    json doc = {{"loggedOut", code.value_or(0) == 0}, {"id", id}};
    if (code.value_or(0) != 0) {
        doc["logoutCode"] = *code;
        doc["logoutMeaning"] = door::describeResultCode(*code);
    }
    if (sessionEnded) {
        doc["sessionEnded"] = true;
        res.set_header("Set-Cookie", cookie("", true));
    }
    sendJson(res, 200, doc);
}

}  // namespace tvbase::web
