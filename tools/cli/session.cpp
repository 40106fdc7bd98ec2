#include "session.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "connection/result_codes.h"
#include "result_text.h"
#include "trace.h"
#include "tvbase.h"
#include "watchdog.h"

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

std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Output: step lines and results on standard output, flushed line by line so a
// run that is cut short still shows how far it came; failures on standard error.
struct Printer {
    std::ostream& out;
    std::ostream& err;
    bool json;
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();

    void step(const std::string& text) {
        if (!json) out << "> " << text << std::endl;
    }
    void line(const std::string& text) {
        if (!json) out << "  " << text << std::endl;
    }
    void finish() {
        if (json) out << doc.dump(2) << std::endl;
    }
};

// The password, held in the 50-byte area the sign-on takes and wiped on every
// way out.
struct PasswordArea {
    char bytes[TVBASE_PASSWORD_AREA_SIZE] = {};
    ~PasswordArea() {
        volatile char* v = bytes;
        for (size_t i = 0; i < sizeof bytes; ++i) v[i] = 0;
    }
};

class Conversation {
  public:
    Conversation(SessionOptions& o, std::ostream& out, std::ostream& err)
        : o_(o), p_{out, err, o.json} {}

    int run();

  private:
    bool takePassword();
    bool connect();
    bool applyTimeouts();
    bool signOn();
    bool environment();
    bool hostDefinitions();
    bool hostInformation();
    bool webServer();
    bool multiHost();
    bool logout();
    bool close();

    // Reports a failed step; a time-out (only possible once one is set) gets its
    // own exit code. Returns false for the caller to pass on.
    bool fail(const std::string& step, int32_t code);
    bool failTimedOut(const std::string& step);
    [[noreturn]] void failTimedOutFromWatchdog();
    void abandon();
    void trace(int16_t level) {
        if (trace_) trace_->setLevel(level);
    }
    const char* user() const { return o_.user.empty() ? nullptr : o_.user.c_str(); }

    SessionOptions& o_;
    Printer p_;
    PasswordArea password_;
    std::unique_ptr<WireTrace> trace_;
    tvbase_socket socket_ = 0;
    bool open_ = false;
    bool signedOn_ = false;
    int16_t level_ = 0;
    int exitCode_ = 0;
};

bool Conversation::fail(const std::string& step, int32_t code) {
    if (code == rc::kTimedOut && o_.timeoutSeconds > 0 && open_) return failTimedOut(step);
    exitCode_ = kExitFailed;
    p_.err << "tvbase: " << step << " failed: result code " << code << " ("
           << describeResultCode(code) << "); " << describeTarget(o_.target) << std::endl;
    if (o_.json) {
        p_.doc["error"] = {{"step", step},
                           {"code", code},
                           {"meaning", describeResultCode(code)},
                           {"host", o_.target.host},
                           {"port", o_.target.port.value_or(0)},
                           {"portSource", o_.target.portSource}};
    }
    abandon();
    return false;
}

bool Conversation::failTimedOut(const std::string& step) {
    exitCode_ = kExitTimedOut;
    p_.err << "tvbase: timed out after " << o_.timeoutSeconds << " s in the " << step << " step; "
           << describeTarget(o_.target) << std::endl;
    if (o_.json) {
        p_.doc["error"] = {{"step", step},
                           {"timedOut", true},
                           {"timeoutSeconds", o_.timeoutSeconds},
                           {"host", o_.target.host},
                           {"port", o_.target.port.value_or(0)},
                           {"portSource", o_.target.portSource}};
    }
    abandon();
    return false;
}

// Closes a connection that a failed step leaves behind; nothing more is asked of
// the server.
void Conversation::abandon() {
    if (!open_) return;
    int32_t ignored = 0;
    tvbase_DestroyConnect(socket_, 0, &ignored);
    open_ = false;
}

bool Conversation::takePassword() {
    if (o_.password.size() > TVBASE_PASSWORD_AREA_SIZE) {
        std::fill(o_.password.begin(), o_.password.end(), '\0');
        o_.password.clear();
        p_.err << "tvbase: the password is longer than " << TVBASE_PASSWORD_AREA_SIZE << " bytes"
               << std::endl;
        return false;
    }
    std::memcpy(password_.bytes, o_.password.data(), o_.password.size());
    // The password lives on in no copy of ours beyond the sign-on.
    std::fill(o_.password.begin(), o_.password.end(), '\0');
    o_.password.clear();
    return true;
}

bool Conversation::connect() {
    p_.step("connect to " +
            (o_.target.host.empty() ? std::string("the local machine") : o_.target.host) +
            ", port " + std::to_string(o_.target.port.value_or(0)));
    int32_t code = 0;
    HostConnectInfo info{};
    bool connected;
    {
        // Resolving, connecting and the probe all happen inside one call that
        // holds no socket of ours yet: a watchdog bounds it as a whole.
        Watchdog watchdog([this] { failTimedOutFromWatchdog(); });
        if (o_.timeoutSeconds > 0) watchdog.arm(std::chrono::seconds(o_.timeoutSeconds));
        trace(0);
        connected = tvbase_ConnectHost(o_.target.host.c_str(), o_.user.c_str(), &code, &socket_,
                                       &info) != 0;
        watchdog.disarm();
    }
    if (!connected) return fail("connect", code);
    open_ = true;
    level_ = info.protocolLevel;
    const std::string address = addressText(info.address);
    p_.line("host " + std::string(info.hostName) + ", address " + address + ", protocol level " +
            std::to_string(level_));
    p_.doc["connection"] = {{"host", info.hostName},
                            {"address", address},
                            {"port", o_.target.port.value_or(0)},
                            {"protocolLevel", level_}};
    return applyTimeouts();
}

// The connect step outlived its limit. The main thread is still inside the
// library's call and cannot be woken, so the run ends here, on the watchdog's
// thread, having said why and having removed what it registered.
void Conversation::failTimedOutFromWatchdog() {
    open_ = false;  // nothing to close: the socket was never handed over
    failTimedOut("connect");
    p_.finish();
    p_.out.flush();
    p_.err.flush();
    if (o_.registration != nullptr) o_.registration->remove();
    _exit(kExitTimedOut);
}

// From here on every wait for the server is bounded by the socket itself: a
// receive or send that takes longer fails with the library's time-out code.
bool Conversation::applyTimeouts() {
    if (o_.timeoutSeconds <= 0) return true;
    timeval limit{};
    limit.tv_sec = o_.timeoutSeconds;
    const int fd = static_cast<int>(socket_);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        p_.err << "tvbase: cannot set the socket's timeout: " << std::strerror(errno) << std::endl;
        exitCode_ = kExitFailed;
        abandon();
        return false;
    }
    return true;
}

bool Conversation::signOn() {
    p_.step(o_.integrated ? "integrated sign-on as " +
                                (o_.user.empty() ? std::string("the process user") : o_.user)
                          : "password sign-on as " + o_.user);
    int32_t code = 0;
    SignOnResult result{};
    const int16_t kind = o_.integrated ? 0 : static_cast<int16_t>(1 | (o_.option ? 2 : 0));
    trace(level_);
    if (!tvbase_AttestCheck(socket_, o_.extraName.c_str(), o_.user.c_str(), password_.bytes, kind,
                            &level_, &code, &result)) {
        return fail("sign-on", code);
    }
    signedOn_ = true;
    const std::string signedUser = fieldText(result.userName, sizeof result.userName);
    const std::string signedExtra = fieldText(result.extraName, sizeof result.extraName);
    p_.line("signed on as '" + signedUser + "' (" + signedExtra + "), attribute " +
            std::to_string(result.signOnAttribute) + ", level " + std::to_string(level_) +
            (result.extendedLayout ? ", extended layout" : ", legacy layout"));
    p_.doc["signOn"] = {{"userName", signedUser},
                        {"extraName", signedExtra},
                        {"attribute", result.signOnAttribute},
                        {"protocolLevel", level_},
                        {"extendedLayout", result.extendedLayout != 0}};
    return true;
}

bool Conversation::environment() {
    p_.step("environment");
    int32_t code = 0;
    EnvironmentRecord env{};
    trace(level_);
    if (!tvbase_EnvServer(socket_, user(), level_, &code, &env)) return fail("environment", code);
    std::ostringstream values;
    json valueList = json::array();
    for (int i = 0; i < 10; ++i) {
        const uint32_t v = env.values[i];
        values << (i ? " " : "") << v;
        valueList.push_back(v);
    }
    p_.line("first byte " + std::to_string(env.firstByte) + ", number " +
            std::to_string(env.number) + ", flags " + std::to_string(env.flagBit0) + "/" +
            std::to_string(env.flagBit1) + ", last byte " + std::to_string(env.lastByte) +
            ", last number " + std::to_string(env.lastNumber));
    p_.line("values " + values.str());
    p_.doc["environment"] = {{"firstByte", env.firstByte}, {"number", env.number},
                             {"values", valueList},        {"flagBit0", env.flagBit0},
                             {"lastByte", env.lastByte},   {"lastNumber", env.lastNumber},
                             {"flagBit1", env.flagBit1}};
    return true;
}

bool Conversation::hostDefinitions() {
    p_.step("host definition names");
    int32_t code = 0;
    int16_t count = 0;
    trace(level_);
    if (!tvbase_GetVBHostDefCount(socket_, user(), level_, &code, &count))
        return fail("host definition count", code);
    const int page = std::max(1, o_.pageSize);
    std::vector<HostDefinitionName> slots(static_cast<size_t>(page));
    json names = json::array();
    for (int index = 0; index < count; index += page) {
        int16_t delivered = 0;
        tvbase_GetVBHostDefData(slots.data(), static_cast<int16_t>(page),
                                static_cast<int16_t>(index), &delivered);
        for (int i = 0; i < delivered; ++i)
            names.push_back(fieldText(slots[i].name, sizeof slots[i].name));
    }
    // Four to a row, numbered, as the list is ordered.
    for (size_t row = 0; row < names.size(); row += 4) {
        std::ostringstream text;
        for (size_t i = row; i < std::min(names.size(), row + 4); ++i) {
            text << std::right << std::setw(5) << (std::to_string(i + 1) + ". ") << std::left
                 << std::setw(22) << names[i].get<std::string>();
        }
        std::string rowText = text.str();
        rowText.erase(rowText.find_last_not_of(' ') + 1);
        p_.line(rowText);
    }
    p_.line(std::to_string(count) + " names");
    p_.doc["hostDefinitions"] = names;
    return true;
}

bool Conversation::hostInformation() {
    p_.step(o_.group.empty() ? std::string("host information")
                             : "host information of group " + o_.group);
    int32_t code = 0;
    int16_t count = 0;
    trace(level_);
    if (!tvbase_GetVBHostInfCount(socket_, user(), level_, &code, &count,
                                  o_.group.empty() ? nullptr : o_.group.c_str())) {
        return fail("host information count", code);
    }
    const int page = std::max(1, o_.pageSize);
    std::vector<HostInfoEntry> entries(static_cast<size_t>(page));
    json records = json::array();
    if (!o_.json) {
        p_.out << "  " << std::left << std::setw(20) << "host" << std::setw(18) << "address"
               << std::setw(24) << "IPv6" << std::setw(7) << "state"
               << "details" << std::endl;
    }
    for (int index = 0; index < count; index += page) {
        int16_t delivered = 0;
        tvbase_GetVBHostInfData(entries.data(), static_cast<int16_t>(page),
                                static_cast<int16_t>(index), &delivered);
        for (int i = 0; i < delivered; ++i) {
            const HostInfoEntry& e = entries[i];
            AddressArray v4{}, v6{};
            for (int k = 0; k < 4; ++k) v4.ipv4Octet[k] = e.address.ipv4Octet[k];
            bool hasV6 = false;
            for (int k = 0; k < 10; ++k) {
                v6.ipv6Value[k] = e.address.ipv6Value[k];
                hasV6 = hasV6 || v6.ipv6Value[k] != 0;
            }
            const std::string text1 = fieldText(e.text1, sizeof e.text1);
            const std::string text2 = fieldText(e.text2, sizeof e.text2);
            const std::string text3 = fieldText(e.text3, sizeof e.text3);
            const std::string ipv4 = addressText(v4);
            const std::string ipv6 = hasV6 ? addressText(v6) : "-";
            if (!o_.json) {
                p_.out << "  " << std::left << std::setw(20) << text1 << std::setw(18) << ipv4
                       << std::setw(24) << ipv6 << std::setw(7) << int(e.state) << text2
                       << (text3.empty() ? "" : ", " + text3) << std::endl;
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
    p_.line(std::to_string(count) + " records");
    p_.doc["hostInformation"] = records;
    return true;
}

bool Conversation::webServer() {
    p_.step("web server information");
    int32_t code = 0;
    WebServerInfo web{};
    trace(level_);
    if (!tvbase_GetWebServerInfo(socket_, user(), level_, &code, &web))
        return fail("web server information", code);
    const uint32_t number = web.infoNumber;
    p_.line("info byte " + std::to_string(web.infoByte) + ", info number " +
            std::to_string(number));
    p_.doc["webServer"] = {{"infoByte", web.infoByte}, {"infoNumber", number}};
    return true;
}

bool Conversation::multiHost() {
    p_.step("start multi-host processing" +
            (o_.multiHost.empty() ? std::string() : " for " + o_.multiHost));
    int32_t code = 0;
    trace(level_);
    if (!tvbase_StartupMutiHostProcess(socket_, user(), level_, &code,
                                       o_.multiHost.empty() ? nullptr : o_.multiHost.c_str())) {
        return fail("multi-host start", code);
    }
    p_.line("started");
    p_.doc["multiHostStarted"] = true;
    return true;
}

bool Conversation::logout() {
    p_.step("log out");
    int32_t code = 0;
    trace(level_);
    if (!tvbase_LogoutServer(socket_, user(), level_, &code)) return fail("log out", code);
    signedOn_ = false;
    p_.line("logged out");
    p_.doc["loggedOut"] = true;
    return true;
}

bool Conversation::close() {
    p_.step("close");
    int32_t code = 0;
    open_ = false;
    if (!tvbase_DestroyConnect(socket_, 0, &code)) return fail("close", code);
    p_.line("closed");
    return true;
}

int Conversation::run() {
    if (!takePassword()) return kExitUsage;
    if (o_.verbose) trace_ = std::make_unique<WireTrace>(p_.err);
    bool ok = connect();
    if (ok && o_.operation != Operation::probe) ok = signOn();
    if (ok) {
        switch (o_.operation) {
            case Operation::session:
                ok = environment() && hostDefinitions() && hostInformation() && webServer() &&
                     (!o_.startMultiHost || multiHost());
                break;
            case Operation::environment:
                ok = environment();
                break;
            case Operation::hostDefinitions:
                ok = hostDefinitions();
                break;
            case Operation::hostInformation:
                ok = hostInformation();
                break;
            case Operation::webServer:
                ok = webServer();
                break;
            case Operation::multiHost:
                ok = multiHost();
                break;
            case Operation::probe:
            case Operation::signOn:
            case Operation::logout:
                break;
        }
    }
    if (ok && signedOn_) ok = logout();
    if (ok) ok = close();
    p_.finish();
    return ok ? 0 : exitCode_;
}

}  // namespace

int runSession(SessionOptions& options, std::ostream& out, std::ostream& err) {
    Conversation conversation(options, out, err);
    return conversation.run();
}

}  // namespace tvbase::cli
