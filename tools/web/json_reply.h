// The console's JSON replies: a document, or its error document.
#pragma once

#include "http_message.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tvbase::web {

void sendJson(Response& res, int status, const nlohmann::json& doc);
// {"error": {"code": null, "name": name, "meaning": meaning}}: a refusal of the
// console's own, which no result code stands for.
void sendConsoleError(Response& res, int status, const std::string& name,
                      const std::string& meaning);

}  // namespace tvbase::web
