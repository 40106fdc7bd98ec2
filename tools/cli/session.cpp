#include "session.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "client/records.h"
#include "client/session.h"
#include "csv.h"
#include "json_text.h"
#include "trace.h"
#include "tvbase.h"
#include "tvbase_door.h"
#include "watchdog.h"

// The client conversation (tools/client), printed: each step's line and result
// on standard output, failures on standard error.
namespace tvbase::cli {
namespace {

using client::fieldText;
using nlohmann::json;

std::string hexBlock(const uint8_t* bytes, size_t count) {
    // Without the int conversion a uint8_t would be streamed as a character. Width 2 and the fill
    // keep leading zeros, so the byte 10 gives "0a" and 16 bytes give 32 digits.
    std::ostringstream s;
    for (size_t i = 0; i < count; ++i)
        s << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
    return s.str();
}

// "1", "1.5", "0.25": the time-out as it was given.
std::string secondsText(double seconds) {
    // The stream drops trailing zeros, where std::to_string would turn 1.5 into "1.500000".
    std::ostringstream s;
    s << seconds;
    return s.str();
}

// Output: step lines and results on standard output, flushed line by line so a
// run that is cut short still shows how far it came; failures on standard error.
// With JSON or CSV standard output holds that document alone.
struct Printer {
    std::ostream& out;
    std::ostream& err;
    bool json;
    bool csv;
    // Results are collected here and written once by finish(), after a failed step too; the
    // document then holds "error" beside whatever was gathered before it.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();

    void step(const std::string& text) {
        if (!json && !csv) out << "> " << text << std::endl;
    }
    void line(const std::string& text) {
        if (!json && !csv) out << "  " << text << std::endl;
    }
    void finish() {
        if (json) out << jsonText(doc) << std::endl;
    }
};

// Bounds each exchange after the connect as a whole: the watchdog shuts the
// socket down at the deadline, which makes the library's send or receive
// return at once; the step then reports the time-out. It also tells the trace
// the level each call is made with.
class StepDeadline : public client::StepWatch {
  public:
    StepDeadline(double seconds, WireTrace* trace)
        : seconds_(seconds), trace_(trace), watchdog_([this] { passed(); }) {}

    void setSocket(tvbase_socket socket) { socket_ = socket; }
    bool expired() const { return expired_.load(); }

    void before(int16_t level) override {
        if (trace_ != nullptr) trace_->setLevel(level);
        if (seconds_ > 0) {
            watchdog_.arm(
                std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds_ * 1000.0))));
        }
    }
    // A call that returned just as the deadline passed found its socket shut
    // down behind it; the step still took longer than it may.
    bool after(bool succeeded) override {
        watchdog_.disarm();
        return succeeded && !expired_.load();
    }

  private:
    void passed() {
        expired_.store(true);
        ::shutdown(static_cast<int>(socket_), SHUT_RDWR);
    }

    double seconds_;
    WireTrace* trace_;
    std::atomic<bool> expired_{false};
    std::atomic<tvbase_socket> socket_{0};
    Watchdog watchdog_;  // last: its thread stops before the rest goes
};

class Conversation {
  public:
    Conversation(SessionOptions& options, std::ostream& out, std::ostream& err)
        : options_(options), printer_{out, err, options.json, options.csv} {}

    int run();

  private:
    bool connect();
    bool signOn();
    bool environment();
    bool hostDefinitions();
    bool hostInformation();
    bool webServer();
    bool multiHost();
    bool logout();
    bool close();
    bool runOperation();

    // Reports the session's failed step with the exit code its class of
    // failure has. Returns false for the caller to pass on.
    bool fail();
    int exitCodeFor(const std::string& step, int32_t code) const;
    bool failTimedOut(const std::string& step);
    void recordError(nlohmann::ordered_json error);

    SessionOptions& options_;
    Printer printer_;
    client::PasswordArea password_;
    std::unique_ptr<WireTrace> trace_;
    std::unique_ptr<StepDeadline> deadline_;
    std::unique_ptr<client::Session> session_;
    int exitCode_ = 0;
};

int Conversation::exitCodeFor(const std::string& step, int32_t code) const {
    const door::CodeFamily family = door::codeFamily(code);
    if (step == "connect") {
        if (code == door::kHostNotFound) return kExitCannotResolve;
        if (family == door::CodeFamily::socket) return kExitCannotConnect;
    }
    if (step == "sign-on" && code == door::kSignOnRefused) return kExitSignOnRefused;
    if (family == door::CodeFamily::server) return kExitServerRefused;
    return kExitFailed;
}

bool Conversation::fail() {
    const client::Failure& failure = session_->failure();
    session_->abandon();
    if (failure.step == client::kLimitsStep) {
        printer_.err << "tvbase: cannot set the socket's timeout" << std::endl;
        exitCode_ = kExitFailed;
        return false;
    }
    if (failure.timedOut || deadline_->expired() ||
        (failure.code == door::kTimedOut && options_.timeoutSeconds > 0 &&
         failure.step != "connect" && failure.step != "close"))
        return failTimedOut(failure.step);
    const int32_t code = failure.code;
    exitCode_ = exitCodeFor(failure.step, code);
    const std::string meaning = door::describeResultCode(code);
    printer_.err << "tvbase: " << failure.step << " failed: result code " << code << " (" << meaning
                 << "); " << describeTarget(options_.target) << std::endl;
    recordError({{"step", failure.step}, {"code", code}, {"meaning", meaning}});
    return false;
}

bool Conversation::failTimedOut(const std::string& step) {
    exitCode_ = kExitTimedOut;
    printer_.err << "tvbase: timed out after " << secondsText(options_.timeoutSeconds)
                 << " s in the " << step << " step; " << describeTarget(options_.target)
                 << std::endl;
    recordError({{"step", step}, {"timedOut", true}, {"timeoutSeconds", options_.timeoutSeconds}});
    return false;
}

// The document's "error", followed by where the client was connecting to.
void Conversation::recordError(nlohmann::ordered_json error) {
    if (!options_.json) return;
    error["host"] = options_.target.host;
    error["port"] = options_.target.port.value_or(0);
    error["portSource"] = options_.target.portSource;
    printer_.doc["error"] = std::move(error);
}

bool Conversation::connect() {
    const Target& target = options_.target;
    printer_.step("connect to " +
                  (target.host.empty() ? std::string("the local machine") : target.host) +
                  ", port " + std::to_string(target.port.value_or(0)));
    // Resolving aside, connecting and the probe are bounded as one step; from
    // then on each exchange has its deadline (StepDeadline), and the socket's
    // own limits also end a single send or receive that waits that long.
    const auto limit = static_cast<int64_t>(std::ceil(options_.timeoutSeconds * 1000.0));
    client::Limits limits{limit, limit};
    const uint16_t port = target.portGiven ? target.port.value_or(0) : 0;
    if (!session_->connect(target.host, port, options_.user, limits)) return fail();
    deadline_->setSocket(session_->socket());
    const HostConnectInfo& info = session_->host();
    const std::string address = client::addressText(info.address, "?");
    const int16_t level = session_->level();
    printer_.line("host " + std::string(info.hostName) + ", address " + address +
                  ", protocol level " + std::to_string(level));
    printer_.doc["connection"] = {{"host", info.hostName},
                                  {"address", address},
                                  {"port", target.port.value_or(0)},
                                  {"protocolLevel", level}};
    return true;
}

bool Conversation::signOn() {
    const std::string& user = options_.user;
    printer_.step(options_.integrated ? "integrated sign-on as " +
                                            (user.empty() ? std::string("the process user") : user)
                                      : "password sign-on as " + user);
    const int16_t kind =
        options_.integrated ? 0 : static_cast<int16_t>(1 | (options_.option ? 2 : 0));
    if (!session_->signOn(client::SignOnCall::attest, options_.extraName, password_, kind))
        return fail();
    const SignOnResult& result = session_->signOnResult();
    const std::string signedUser = fieldText(result.userName, sizeof result.userName);
    const std::string signedExtra = fieldText(result.extraName, sizeof result.extraName);
    const int16_t level = session_->level();
    printer_.line("signed on as '" + signedUser + "' (" + signedExtra + "), attribute " +
                  std::to_string(result.signOnAttribute) + ", level " + std::to_string(level) +
                  (result.extendedLayout ? ", extended layout" : ", legacy layout"));
    printer_.doc["signOn"] = {{"userName", signedUser},
                              {"extraName", signedExtra},
                              {"attribute", result.signOnAttribute},
                              {"protocolLevel", level},
                              {"extendedLayout", result.extendedLayout != 0}};
    return true;
}

bool Conversation::environment() {
    printer_.step("environment");
    EnvironmentRecord env{};
    if (!session_->environment(&env)) return fail();
    std::ostringstream values;
    for (int i = 0; i < 10; ++i) values << (i ? " " : "") << env.values[i];
    printer_.line("first byte " + std::to_string(env.firstByte) + ", number " +
                  std::to_string(env.number) + ", flags " + std::to_string(env.flagBit0) + "/" +
                  std::to_string(env.flagBit1) + ", last byte " + std::to_string(env.lastByte) +
                  ", last number " + std::to_string(env.lastNumber));
    printer_.line("values " + values.str());
    printer_.doc["environment"] = client::environmentJson(env);
    return true;
}

bool Conversation::hostDefinitions() {
    printer_.step("host definition names");
    std::vector<std::string> names;
    if (!session_->hostDefinitions(options_.pageSize, &names)) return fail();
    // Four to a row, numbered, as the list is ordered.
    for (size_t row = 0; row < names.size(); row += 4) {
        std::ostringstream text;
        for (size_t i = row; i < std::min(names.size(), row + 4); ++i) {
            text << std::right << std::setw(5) << (std::to_string(i + 1) + ". ") << std::left
                 << std::setw(22) << names[i];
        }
        std::string rowText = text.str();
        rowText.erase(rowText.find_last_not_of(' ') + 1);
        printer_.line(rowText);
    }
    printer_.line(std::to_string(names.size()) + " names");
    printer_.doc["hostDefinitions"] = names;
    return true;
}

// The columns of the JSON records, in their order; the ten values one column each.
const std::vector<std::string>& hostCsvHeader() {
    static const std::vector<std::string> header = [] {
        std::vector<std::string> names = {"text1", "value1", "text2", "text3",
                                          "ipv4",  "ipv6",   "value2"};
        for (int i = 0; i < 10; ++i) names.push_back("values[" + std::to_string(i) + "]");
        for (const char* name : {"state", "block1", "block2", "block3"}) names.push_back(name);
        return names;
    }();
    return header;
}

std::string hostRecordCsv(const HostInfoEntry& entry, const client::HostRecord& record) {
    std::vector<std::string> fields = {utf8OrReplaced(record.name),
                                       std::to_string(record.value1),
                                       utf8OrReplaced(record.text2),
                                       utf8OrReplaced(record.text3),
                                       record.ipv4,
                                       record.ipv6,
                                       std::to_string(record.value2)};
    for (uint32_t value : record.values) fields.push_back(std::to_string(value));
    fields.push_back(std::to_string(record.state));
    fields.push_back(hexBlock(entry.block1, 16));
    fields.push_back(hexBlock(entry.block2, 16));
    fields.push_back(hexBlock(entry.block3, 16));
    return csvRecord(fields);
}

json hostRecordJson(const HostInfoEntry& entry, const client::HostRecord& record) {
    return {{"text1", record.name},
            {"value1", record.value1},
            {"text2", record.text2},
            {"text3", record.text3},
            {"ipv4", record.ipv4},
            {"ipv6", record.ipv6},
            {"value2", record.value2},
            {"values", record.values},
            {"state", record.state},
            {"block1", hexBlock(entry.block1, 16)},
            {"block2", hexBlock(entry.block2, 16)},
            {"block3", hexBlock(entry.block3, 16)}};
}

bool Conversation::hostInformation() {
    const std::string& group = options_.group;
    printer_.step(group.empty() ? std::string("host information")
                                : "host information of group " + group);
    std::vector<HostInfoEntry> entries;
    if (!session_->hostInformation(group.empty() ? nullptr : group.c_str(), options_.pageSize,
                                   &entries))
        return fail();
    std::ostream& out = printer_.out;
    if (options_.csv) {
        // Written whole once the list is read, so that a failure before that
        // leaves no table cut short behind it.
        std::string table = csvRecord(hostCsvHeader());
        for (const HostInfoEntry& entry : entries)
            table += hostRecordCsv(entry, client::readHostRecord(entry, "?"));
        out.write(table.data(), static_cast<std::streamsize>(table.size()));
        out.flush();
        return true;
    }
    if (!options_.json) {
        out << "  " << std::left << std::setw(20) << "host" << std::setw(18) << "address"
            << std::setw(24) << "IPv6" << std::setw(7) << "state"
            << "details" << std::endl;
    }
    json records = json::array();
    for (const HostInfoEntry& entry : entries) {
        const client::HostRecord record = client::readHostRecord(entry, "?");
        if (!options_.json) {
            out << "  " << std::left << std::setw(20) << record.name << std::setw(18) << record.ipv4
                << std::setw(24) << (record.ipv6.empty() ? "-" : record.ipv6) << std::setw(7)
                << record.state << record.text2 << (record.text3.empty() ? "" : ", " + record.text3)
                << std::endl;
        }
        records.push_back(hostRecordJson(entry, record));
    }
    printer_.line(std::to_string(entries.size()) + " records");
    printer_.doc["hostInformation"] = records;
    return true;
}

bool Conversation::webServer() {
    printer_.step("web server information");
    WebServerInfo web{};
    if (!session_->webServer(&web)) return fail();
    const uint32_t number = web.infoNumber;
    printer_.line("info byte " + std::to_string(web.infoByte) + ", info number " +
                  std::to_string(number));
    printer_.doc["webServer"] = client::webServerJson(web);
    return true;
}

bool Conversation::multiHost() {
    const std::string& name = options_.multiHost;
    printer_.step("start multi-host processing" + (name.empty() ? std::string() : " for " + name));
    if (!session_->startMultiHost(name.empty() ? nullptr : name.c_str())) return fail();
    printer_.line("started");
    printer_.doc["multiHostStarted"] = true;
    return true;
}

bool Conversation::logout() {
    printer_.step("log out");
    if (!session_->logout()) return fail();
    printer_.line("logged out");
    printer_.doc["loggedOut"] = true;
    return true;
}

bool Conversation::close() {
    printer_.step("close");
    if (!session_->close()) return fail();
    printer_.line("closed");
    return true;
}

bool Conversation::runOperation() {
    switch (options_.operation) {
        case Operation::session:
            return environment() && hostDefinitions() && hostInformation() && webServer() &&
                   (!options_.startMultiHost || multiHost());
        case Operation::environment:
            return environment();
        case Operation::hostDefinitions:
            return hostDefinitions();
        case Operation::hostInformation:
            return hostInformation();
        case Operation::webServer:
            return webServer();
        case Operation::multiHost:
            return multiHost();
        case Operation::probe:
        case Operation::signOn:
        case Operation::logout:
            return true;
    }
    return true;
}

int Conversation::run() {
    if (!password_.take(options_.password)) {
        printer_.err << "tvbase: the password is longer than " << TVBASE_PASSWORD_AREA_SIZE
                     << " bytes" << std::endl;
        return kExitUsage;
    }
    if (options_.verbose) trace_ = std::make_unique<WireTrace>(printer_.err);
    deadline_ = std::make_unique<StepDeadline>(options_.timeoutSeconds, trace_.get());
    session_ = std::make_unique<client::Session>(deadline_.get());
    bool ok = connect();
    if (ok && options_.operation != Operation::probe) ok = signOn();
    if (ok) ok = runOperation();
    if (ok && session_->signedOn()) ok = logout();
    if (ok) ok = close();
    printer_.finish();
    return ok ? 0 : exitCode_;
}

}  // namespace

// The options are not const because the run wipes the password in them; a second run with the same
// object would start without one.
int runSession(SessionOptions& options, std::ostream& out, std::ostream& err) {
    Conversation conversation(options, out, err);
    return conversation.run();
}

}  // namespace tvbase::cli
