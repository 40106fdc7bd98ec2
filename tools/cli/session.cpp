#include "session.h"

#include <cstring>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "result_text.h"
#include "tvbase.h"

namespace tvbase::cli {
namespace {

using nlohmann::json;

std::string addressText(const AddressArray& address) {
    char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
    AddressArray copy = address;
    return tvbase_convertToStringIPAddress(&copy, text) ? std::string(text) : std::string("?");
}

std::string hexBlock(const uint8_t* bytes, size_t count) {
    std::ostringstream s;
    for (size_t i = 0; i < count; ++i)
        s << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
    return s.str();
}

struct Printer {
    std::ostream& out;
    bool json;
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();

    void step(const std::string& text) {
        if (!json) out << "> " << text << "\n";
    }
    void line(const std::string& text) {
        if (!json) out << "  " << text << "\n";
    }
    int fail(const std::string& what, int32_t code) {
        if (json) {
            doc["error"] = {{"step", what}, {"code", code}, {"meaning", describeResultCode(code)}};
            out << doc.dump(2) << "\n";
        } else {
            out << "  FAILED: " << what << ": result code " << code << " ("
                << describeResultCode(code) << ")\n";
        }
        return 1;
    }
};

}  // namespace

int runSession(SessionOptions& o, std::ostream& out) {
    Printer p{out, o.json};
    if (o.password.size() > TVBASE_PASSWORD_AREA_SIZE) {
        std::fill(o.password.begin(), o.password.end(), '\0');
        return p.fail("password longer than 50 bytes", -35);
    }
    char passwordArea[TVBASE_PASSWORD_AREA_SIZE] = {};
    const size_t passwordLength = std::min(o.password.size(), sizeof passwordArea);
    std::memcpy(passwordArea, o.password.data(), passwordLength);
    // The password lives on in no copy of ours beyond the sign-on.
    std::fill(o.password.begin(), o.password.end(), '\0');
    o.password.clear();
    struct Wipe {
        char* area;
        ~Wipe() {
            volatile char* v = area;
            for (size_t i = 0; i < TVBASE_PASSWORD_AREA_SIZE; ++i) v[i] = 0;
        }
    } wipe{passwordArea};

    // Connect and probe.
    p.step("connect to " + (o.host.empty() ? std::string("the local machine") : o.host));
    int32_t code = 0;
    tvbase_socket socket = 0;
    HostConnectInfo info{};
    if (!tvbase_ConnectHost(o.host.c_str(), o.user.c_str(), &code, &socket, &info)) {
        return p.fail("connect", code);
    }
    int16_t level = info.protocolLevel;
    p.line("host " + std::string(info.hostName) + ", address " + addressText(info.address) +
           ", protocol level " + std::to_string(level));
    p.doc["connection"] = {
        {"host", info.hostName}, {"address", addressText(info.address)}, {"protocolLevel", level}};

    auto closeAndFail = [&](const std::string& what, int32_t failure) {
        int32_t ignored = 0;
        tvbase_DestroyConnect(socket, 0, &ignored);
        return p.fail(what, failure);
    };

    // Sign on.
    p.step(o.integrated ? "integrated sign-on as " +
                              (o.user.empty() ? std::string("the process user") : o.user)
                        : "password sign-on as " + o.user);
    SignOnResult signOn{};
    const int16_t kind = o.integrated ? 0 : static_cast<int16_t>(1 | (o.option ? 2 : 0));
    if (!tvbase_AttestCheck(socket, o.extraName.c_str(), o.user.c_str(), passwordArea, kind, &level,
                            &code, &signOn)) {
        return closeAndFail("sign-on", code);
    }
    std::string signedUser(signOn.userName, strnlen(signOn.userName, sizeof signOn.userName));
    std::string signedExtra(signOn.extraName, strnlen(signOn.extraName, sizeof signOn.extraName));
    p.line("signed on as '" + signedUser + "' (" + signedExtra + "), attribute " +
           std::to_string(signOn.signOnAttribute) + ", level " + std::to_string(level) +
           (signOn.extendedLayout ? ", extended layout" : ", legacy layout"));
    p.doc["signOn"] = {{"userName", signedUser},
                       {"extraName", signedExtra},
                       {"attribute", signOn.signOnAttribute},
                       {"protocolLevel", level},
                       {"extendedLayout", signOn.extendedLayout != 0}};
    const char* user = o.user.empty() ? nullptr : o.user.c_str();

    // Environment.
    p.step("environment");
    EnvironmentRecord env{};
    if (!tvbase_EnvServer(socket, user, level, &code, &env))
        return closeAndFail("environment", code);
    {
        std::ostringstream values;
        json valueList = json::array();
        for (int i = 0; i < 10; ++i) {
            const uint32_t v = env.values[i];
            values << (i ? " " : "") << v;
            valueList.push_back(v);
        }
        p.line("first byte " + std::to_string(env.firstByte) + ", number " +
               std::to_string(env.number) + ", flags " + std::to_string(env.flagBit0) + "/" +
               std::to_string(env.flagBit1) + ", last byte " + std::to_string(env.lastByte) +
               ", last number " + std::to_string(env.lastNumber));
        p.line("values " + values.str());
        p.doc["environment"] = {{"firstByte", env.firstByte}, {"number", env.number},
                                {"values", valueList},        {"flagBit0", env.flagBit0},
                                {"lastByte", env.lastByte},   {"lastNumber", env.lastNumber},
                                {"flagBit1", env.flagBit1}};
    }

    // Host definitions.
    p.step("host definition names");
    int16_t count = 0;
    if (!tvbase_GetVBHostDefCount(socket, user, level, &code, &count)) {
        return closeAndFail("host definition count", code);
    }
    {
        const int page = std::max(1, o.pageSize);
        std::vector<HostDefinitionName> slots(static_cast<size_t>(page));
        json names = json::array();
        for (int index = 0; index < count; index += page) {
            int16_t delivered = 0;
            tvbase_GetVBHostDefData(slots.data(), static_cast<int16_t>(page),
                                    static_cast<int16_t>(index), &delivered);
            for (int i = 0; i < delivered; ++i) {
                names.push_back(
                    std::string(slots[i].name, strnlen(slots[i].name, sizeof slots[i].name)));
            }
        }
        // Four to a row, numbered, as the list is ordered.
        for (size_t row = 0; row < names.size(); row += 4) {
            std::ostringstream line;
            for (size_t i = row; i < std::min(names.size(), row + 4); ++i) {
                line << std::right << std::setw(5) << (std::to_string(i + 1) + ". ") << std::left
                     << std::setw(22) << names[i].get<std::string>();
            }
            std::string text = line.str();
            text.erase(text.find_last_not_of(' ') + 1);
            p.line(text);
        }
        p.line(std::to_string(count) + " names");
        p.doc["hostDefinitions"] = names;
    }

    // Host information.
    p.step("host information");
    if (!tvbase_GetVBHostInfCount(socket, user, level, &code, &count, nullptr)) {
        return closeAndFail("host information count", code);
    }
    {
        const int page = std::max(1, o.pageSize);
        std::vector<HostInfoEntry> entries(static_cast<size_t>(page));
        json records = json::array();
        if (!o.json) {
            out << "  " << std::left << std::setw(20) << "host" << std::setw(18) << "address"
                << std::setw(24) << "IPv6" << std::setw(7) << "state"
                << "details\n";
        }
        for (int index = 0; index < count; index += page) {
            int16_t delivered = 0;
            tvbase_GetVBHostInfData(entries.data(), static_cast<int16_t>(page),
                                    static_cast<int16_t>(index), &delivered);
            for (int i = 0; i < delivered; ++i) {
                const HostInfoEntry& e = entries[i];
                AddressArray v4{}, v6{};
                for (int k = 0; k < 4; ++k) v4.ipv4Octet[k] = e.address.ipv4Octet[k];
                for (int k = 0; k < 10; ++k) v6.ipv6Value[k] = e.address.ipv6Value[k];
                bool hasV6 = false;
                for (int k = 0; k < 10; ++k) hasV6 = hasV6 || v6.ipv6Value[k] != 0;
                const std::string text1(e.text1, strnlen(e.text1, sizeof e.text1));
                const std::string text2(e.text2, strnlen(e.text2, sizeof e.text2));
                const std::string text3(e.text3, strnlen(e.text3, sizeof e.text3));
                const std::string ipv4 = addressText(v4);
                const std::string ipv6 = hasV6 ? addressText(v6) : "-";
                if (!o.json) {
                    out << "  " << std::left << std::setw(20) << text1 << std::setw(18) << ipv4
                        << std::setw(24) << ipv6 << std::setw(7) << int(e.state) << text2
                        << (text3.empty() ? "" : ", " + text3) << "\n";
                }
                json values = json::array();
                for (int k = 0; k < 10; ++k) values.push_back(static_cast<uint32_t>(e.values[k]));
                records.push_back({{"text1", text1},
                                   {"value1", static_cast<uint32_t>(e.value1)},
                                   {"text2", text2},
                                   {"text3", text3},
                                   {"ipv4", ipv4},
                                   {"ipv6", hasV6 ? ipv6 : ""},
                                   {"value2", static_cast<uint32_t>(e.value2)},
                                   {"values", values},
                                   {"state", e.state},
                                   {"block1", hexBlock(e.block1, 16)},
                                   {"block2", hexBlock(e.block2, 16)},
                                   {"block3", hexBlock(e.block3, 16)}});
            }
        }
        p.line(std::to_string(count) + " records");
        p.doc["hostInformation"] = records;
    }

    // Web server information.
    p.step("web server information");
    WebServerInfo web{};
    if (!tvbase_GetWebServerInfo(socket, user, level, &code, &web)) {
        return closeAndFail("web server information", code);
    }
    const uint32_t webNumber = web.infoNumber;
    p.line("info byte " + std::to_string(web.infoByte) + ", info number " +
           std::to_string(webNumber));
    p.doc["webServer"] = {{"infoByte", web.infoByte}, {"infoNumber", webNumber}};

    if (o.startMultiHost) {
        p.step("start multi-host processing" +
               (o.multiHost.empty() ? std::string() : " for " + o.multiHost));
        if (!tvbase_StartupMutiHostProcess(socket, user, level, &code,
                                           o.multiHost.empty() ? nullptr : o.multiHost.c_str())) {
            return closeAndFail("multi-host start", code);
        }
        p.line("started");
        p.doc["multiHostStarted"] = true;
    }

    p.step("log out");
    if (!tvbase_LogoutServer(socket, user, level, &code)) return closeAndFail("log out", code);
    p.line("logged out");

    p.step("close");
    if (!tvbase_DestroyConnect(socket, 0, &code)) return p.fail("close", code);
    p.line("closed");
    if (o.json) out << p.doc.dump(2) << "\n";
    return 0;
}

}  // namespace tvbase::cli
