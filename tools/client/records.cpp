#include "client/records.h"

#include <cstring>

namespace tvbase::client {

std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string addressText(const AddressArray& address, const std::string& fallback) {
    char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
    AddressArray copy = address;
    return tvbase_convertToStringIPAddress(&copy, text) ? std::string(text) : fallback;
}

HostRecord readHostRecord(const HostInfoEntry& entry, const std::string& addressFallback) {
    // The record's address holds both families; each is shown on its own.
    AddressArray v4{}, v6{};
    bool hasV6 = false;
    for (int k = 0; k < 4; ++k) v4.ipv4Octet[k] = entry.address.ipv4Octet[k];
    for (int k = 0; k < 10; ++k) {
        v6.ipv6Value[k] = entry.address.ipv6Value[k];
        hasV6 = hasV6 || v6.ipv6Value[k] != 0;
    }
    HostRecord record;
    record.name = fieldText(entry.text1, sizeof entry.text1);
    record.text2 = fieldText(entry.text2, sizeof entry.text2);
    record.text3 = fieldText(entry.text3, sizeof entry.text3);
    record.ipv4 = addressText(v4, addressFallback);
    record.ipv6 = hasV6 ? addressText(v6, addressFallback) : std::string();
    record.state = entry.state;
    record.value1 = static_cast<uint32_t>(entry.value1);
    record.value2 = static_cast<uint32_t>(entry.value2);
    for (int k = 0; k < 10; ++k) record.values[k] = static_cast<uint32_t>(entry.values[k]);
    return record;
}

nlohmann::ordered_json environmentJson(const EnvironmentRecord& record) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (uint32_t v : record.values) values.push_back(v);
    return {{"firstByte", record.firstByte},
            {"number", record.number},
            {"values", values},
            {"flagBit0", record.flagBit0},
            {"lastByte", record.lastByte},
            {"lastNumber", record.lastNumber},
            {"flagBit1", record.flagBit1}};
}

nlohmann::ordered_json webServerJson(const WebServerInfo& info) {
    const uint32_t number = info.infoNumber;
    return {{"infoByte", info.infoByte}, {"infoNumber", number}};
}

}  // namespace tvbase::client
