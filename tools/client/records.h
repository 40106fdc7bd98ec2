// The library's records as text and JSON, for every front-end alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tvbase.h"

namespace tvbase::client {

// A fixed field up to its first NUL, or whole when it has none.
std::string fieldText(const char* field, size_t size);
// tvbase_convertToStringIPAddress, or fallback when the array cannot be written.
std::string addressText(const AddressArray& address, const std::string& fallback);

// One host information record, its texts and addresses read out.
struct HostRecord {
    std::string name;  // text1
    std::string text2;
    std::string text3;
    std::string ipv4;
    std::string ipv6;  // empty when the record holds no IPv6 address
    int state = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::array<uint32_t, 10> values{};
};
HostRecord readHostRecord(const HostInfoEntry& entry, const std::string& addressFallback);

// {"firstByte", "number", "values", "flagBit0", "lastByte", "lastNumber", "flagBit1"}
nlohmann::ordered_json environmentJson(const EnvironmentRecord& record);
// {"infoByte", "infoNumber"}
nlohmann::ordered_json webServerJson(const WebServerInfo& info);

}  // namespace tvbase::client
