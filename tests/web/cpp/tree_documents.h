// The worker's list answers as a tree of nodes dumped, as the worker wrote them
// before it wrote text: the oracle its text writer is held to, byte for byte.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/records.h"
#include "tvbase.h"

namespace tvbase::web::oracle {

inline std::string dumped(const nlohmann::json& doc) {
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string treeHostList(const std::string& group, const std::vector<HostInfoEntry>& entries) {
    using nlohmann::json;
    json hosts = json::array();
    for (const HostInfoEntry& entry : entries) {
        const client::HostRecord r = client::readHostRecord(entry, "");
        hosts.push_back({{"name", r.name},     {"ipv4", r.ipv4},     {"ipv6", r.ipv6},
                         {"state", r.state},   {"text2", r.text2},   {"text3", r.text3},
                         {"value1", r.value1}, {"value2", r.value2}, {"values", r.values}});
    }
    return dumped({{"group", group}, {"count", entries.size()}, {"hosts", hosts}});
}

inline std::string treeDefinitionList(const std::vector<std::string>& names) {
    return dumped({{"count", names.size()}, {"names", names}});
}

}  // namespace tvbase::web::oracle
