// One handler for each resource the console reads or starts on the job server.
#include <nlohmann/json.hpp>

#include "api_input.h"
#include "client/records.h"
#include "console.h"
#include "json_reply.h"

namespace tvbase::web {

using nlohmann::json;

namespace {
// Pages of the Data calls: a list is read whole, in as few calls as it takes.
constexpr int kDefinitionPage = 1024;
constexpr int kHostPage = 256;

json hostJson(const client::HostRecord& record) {
    return {{"name", record.name},     {"ipv4", record.ipv4},     {"ipv6", record.ipv6},
            {"state", record.state},   {"text2", record.text2},   {"text3", record.text3},
            {"value1", record.value1}, {"value2", record.value2}, {"values", record.values}};
}
}  // namespace

// GET /api/config: what the sign-on page offers.
void Console::config(httplib::Response& res) {
    sendJson(res, 200,
             {{"host", options_.defaultHost},
              {"port", options_.defaultPort},
              {"user", options_.defaultUser}});
}

// GET /api/server: the signed-on session's server and sign-on.
void Console::server(WebSession& s, httplib::Response& res) {
    sendJson(res, 200, serverDocument(s));
}

void Console::environment(WebSession& s, httplib::Response& res) {
    EnvironmentRecord env{};
    if (!s.conversation.environment(&env))
        return (void)libraryFailure(&s, s.conversation.failure().code, s.host, s.port, false, res);
    sendJson(res, 200, client::environmentJson(env));
}

void Console::webServer(WebSession& s, httplib::Response& res) {
    WebServerInfo info{};
    if (!s.conversation.webServer(&info))
        return (void)libraryFailure(&s, s.conversation.failure().code, s.host, s.port, false, res);
    sendJson(res, 200, client::webServerJson(info));
}

void Console::hostDefinitions(WebSession& s, httplib::Response& res) {
    std::vector<std::string> names;
    if (!s.conversation.hostDefinitions(kDefinitionPage, &names))
        return (void)libraryFailure(&s, s.conversation.failure().code, s.host, s.port, false, res);
    sendJson(res, 200, {{"count", names.size()}, {"names", names}});
}

// GET /api/hosts?group=NAME
void Console::hosts(const httplib::Request& req, httplib::Response& res) {
    const std::string group = req.get_param_value("group");
    std::string error;
    if (!validName(group, &error)) return sendConsoleError(res, 400, "badInput", error);
    withSession(req, res, false, [&](WebSession& s, httplib::Response& r) {
        // Never a null name: the remembered name is the process's, and an
        // other session's group must not narrow this list.
        std::vector<HostInfoEntry> entries;
        if (!s.conversation.hostInformation(group.c_str(), kHostPage, &entries))
            return (void)libraryFailure(&s, s.conversation.failure().code, s.host, s.port, false, r);
        json hosts = json::array();
        for (const HostInfoEntry& entry : entries)
            hosts.push_back(hostJson(client::readHostRecord(entry, "")));
        sendJson(r, 200, {{"group", group}, {"count", entries.size()}, {"hosts", hosts}});
    });
}

// POST /api/multi-host {"name": ...}
void Console::multiHost(const httplib::Request& req, httplib::Response& res) {
    std::string name;
    std::string error;
    if (!parseMultiHostBody(req.body, &name, &error))
        return sendConsoleError(res, 400, "badInput", error);
    withSession(req, res, true, [&](WebSession& s, httplib::Response& r) {
        if (!s.conversation.startMultiHost(name.c_str()))
            return (void)libraryFailure(&s, s.conversation.failure().code, s.host, s.port, false, r);
        sendJson(r, 200, {{"started", true}, {"name", name}});
    });
}

}  // namespace tvbase::web
