#include "json_reply.h"

namespace tvbase::web {

using nlohmann::json;

void sendJson(Response& res, int status, const json& doc) {
    res.status = status;
    // Names travel in the server's code page; bytes that are not UTF-8 are shown
    // as the replacement character rather than refusing the whole answer.
    res.set_content(doc.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void sendConsoleError(Response& res, int status, const std::string& name,
                      const std::string& meaning) {
    sendJson(res, status, {{"error", {{"code", nullptr}, {"name", name}, {"meaning", meaning}}}});
}

}  // namespace tvbase::web
