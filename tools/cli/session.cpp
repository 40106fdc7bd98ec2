/*
 * Runs one command's conversation with the server: connect, sign on unless probing, ask for what
 * the operation wants, log out and close. Results are printed as they come or gathered into one
 * JSON document. run() chains steps that return bool, and the first false ends the chain with the
 * exit code recorded by the failing step. A watchdog thread enforces the deadlines set by begin():
 * it shuts the socket down, or ends the process while connecting. It shares connecting_, expired_
 * and socket_ with the main thread. run() must create the watchdog before the first step uses it.
 */
#include "session.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "connection/result_codes.h"
#include "platform/platform.h"
#include "result_text.h"
#include "trace.h"
#include "tvbase.h"
#include "watchdog.h"

namespace tvbase::cli {
namespace {

using nlohmann::json;

std::string addressText(const AddressArray& address) {
    char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
    // The call gets a copy, so the caller's record stays as it was. A record that the library
    // cannot write is shown as "?" and does not fail the step.
    AddressArray copy = address;
    return tvbase_convertToStringIPAddress(&copy, text) ? std::string(text) : std::string("?");
}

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

std::string fieldText(const char* field, size_t size) {
    // Stops at the first zero byte or at the end of the field, so a field filled to the last byte,
    // without a terminator, is not read past its end.
    return std::string(field, strnlen(field, size));
}

// Output: step lines and results on standard output, flushed line by line so a
// run that is cut short still shows how far it came; failures on standard error.
struct Printer {
    std::ostream& out;
    std::ostream& err;
    bool json;
    // Results are collected here and written once by finish(), after a failed step too; the
    // document then holds "error" beside whatever was gathered before it.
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
    // Zero-filled at the start, so a shorter password is followed by zeros. One that fills the
    // area has no terminator.
    char bytes[TVBASE_PASSWORD_AREA_SIZE] = {};
    ~PasswordArea() { platform::secureZero(bytes, sizeof bytes); }
};

// Made for a single run(). It keeps references to the caller's options and streams, which have to
// outlive it, and it empties the password in those options.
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

    // Each exchange with the server runs between these two: begin starts the
    // step's deadline (and tells the trace the level), end stops it and says
    // whether the call succeeded within it.
    void begin(int16_t level);
    // Callers write the library call as the argument, so the call has finished by the time the
    // deadline is stopped.
    bool end(bool succeeded);
    void deadlinePassed();

    // Reports a failed step with the exit code its class of failure has; a
    // time-out (only possible once one is set) names the step. Returns false
    // for the caller to pass on.
    bool fail(const std::string& step, int32_t code);
    int exitCodeFor(const std::string& step, int32_t code) const;
    bool failTimedOut(const std::string& step);
    void recordError(nlohmann::ordered_json error);
    [[noreturn]] void failTimedOutFromWatchdog();
    void abandon();
    const char* user() const { return o_.user.empty() ? nullptr : o_.user.c_str(); }

    SessionOptions& o_;
    Printer p_;
    PasswordArea password_;
    // Null unless --verbose was given; begin() tests for that.
    std::unique_ptr<WireTrace> trace_;
    // Created by run() with or without a time-out, because it is disarmed without a test for null.
    std::unique_ptr<Watchdog> watchdog_;
    // True during the library's connect call. It tells the watchdog's thread whether there is a
    // socket to shut down.
    std::atomic<bool> connecting_{false};
    // Set on the watchdog's thread and not reset: after one missed deadline the run can only
    // report it and close.
    std::atomic<bool> expired_{false};
    tvbase_socket socket_ = 0;
    // True while a connection still has to be destroyed. abandon() and close() clear it, so that
    // this is not done twice.
    bool open_ = false;
    // Decides whether run() has a log-out to send; it stays false for a probe.
    bool signedOn_ = false;
    // Set by the connect step and passed by address to the sign-on, which may change it. Later
    // steps send the value as it then stands.
    int16_t level_ = 0;
    int exitCode_ = 0;
};

void Conversation::begin(int16_t level) {
    if (trace_) trace_->setLevel(level);
    if (o_.timeoutSeconds > 0) {
        // Rounded up, so that a very small limit does not become 0 ms: 0.0004 s gives 1 ms and 1.5
        // s gives 1500 ms.
        watchdog_->arm(
            std::chrono::milliseconds(static_cast<int64_t>(std::ceil(o_.timeoutSeconds * 1000.0))));
    }
}

bool Conversation::end(bool succeeded) {
    watchdog_->disarm();
    // A call that returned just as the deadline passed found its socket shut
    // down behind it; the step still took longer than it may.
    return succeeded && !expired_.load();
}

// The deadline of a step passed. Connecting happens inside one library call
// that holds no socket of ours, so the run ends there (see
// failTimedOutFromWatchdog). Any later step waits on our socket: shutting it
// down makes the library's send or receive return at once, and the step then
// reports the time-out.
void Conversation::deadlinePassed() {
    // Does not return, so the lines below run only when the connect call is over.
    if (connecting_.load()) failTimedOutFromWatchdog();
    // Set before the shutdown, because the main thread may wake at once and has to find the flag
    // when end() and fail() look at it.
    expired_.store(true);
    ::shutdown(static_cast<int>(socket_), SHUT_RDWR);
}

int Conversation::exitCodeFor(const std::string& step, int32_t code) const {
    // Steps are recognised by their text, so the names that connect() and signOn() pass to fail()
    // must match the ones used here.
    if (step == "connect") {
        if (code == rc::kHostNotFound) return kExitCannotResolve;
        // Both bounds are exclusive: 1101 to 1199 count as no connection.
        if (code > 1100 && code < 1200) return kExitCannotConnect;
    }
    if (step == "sign-on" && code == rc::kSignOnRefused) return kExitSignOnRefused;
    if (isServerRefusal(code)) return kExitServerRefused;
    return kExitFailed;
}

bool Conversation::fail(const std::string& step, int32_t code) {
    // A time-out shows either as the watchdog's flag or as kTimedOut from the socket's own limit.
    // The code counts only with a limit set and the connection open, so the same code from the
    // connect step is reported as an ordinary failure.
    if (expired_.load() || (code == rc::kTimedOut && o_.timeoutSeconds > 0 && open_))
        return failTimedOut(step);
    exitCode_ = exitCodeFor(step, code);
    p_.err << "tvbase: " << step << " failed: result code " << code << " ("
           << describeResultCode(code) << "); " << describeTarget(o_.target) << std::endl;
    recordError({{"step", step}, {"code", code}, {"meaning", describeResultCode(code)}});
    // Comes after the report, and its own result is dropped, so the user sees the failure that
    // ended the run and not one from cleaning up.
    abandon();
    return false;
}

// Runs on the main thread when fail() calls it, and on the watchdog's thread for the connect step.
// In the second case open_ is false and abandon() does nothing.
bool Conversation::failTimedOut(const std::string& step) {
    exitCode_ = kExitTimedOut;
    p_.err << "tvbase: timed out after " << secondsText(o_.timeoutSeconds) << " s in the " << step
           << " step; " << describeTarget(o_.target) << std::endl;
    recordError({{"step", step}, {"timedOut", true}, {"timeoutSeconds", o_.timeoutSeconds}});
    abandon();
    return false;
}

// The document's "error", followed by where the client was connecting to.
void Conversation::recordError(nlohmann::ordered_json error) {
    if (!o_.json) return;
    error["host"] = o_.target.host;
    // The port is optional; 0 in the document means that none was set.
    error["port"] = o_.target.port.value_or(0);
    error["portSource"] = o_.target.portSource;
    p_.doc["error"] = std::move(error);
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
    // A longer password is refused instead of cut, since a shortened one would just be turned down
    // as wrong. Exactly the area's size still fits.
    if (o_.password.size() > TVBASE_PASSWORD_AREA_SIZE) {
        // clear() alone would reset the length and leave the characters in the string's memory, so
        // they are overwritten first.
        platform::secureZero(o_.password.data(), o_.password.size());
        o_.password.clear();
        p_.err << "tvbase: the password is longer than " << TVBASE_PASSWORD_AREA_SIZE << " bytes"
               << std::endl;
        return false;
    }
    std::memcpy(password_.bytes, o_.password.data(), o_.password.size());
    // The password lives on in no copy of ours beyond the sign-on.
    platform::secureZero(o_.password.data(), o_.password.size());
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
        // holds no socket of ours yet: the deadline bounds it as a whole.
        connecting_.store(true);
        // connecting_ is already true when the deadline starts; otherwise the watchdog could take
        // the path for later steps while socket_ still holds 0. The level is 0 because the server
        // has not reported one yet.
        begin(0);
        tvbase_socket socket = 0;
        connected =
            tvbase_ConnectHost(o_.target.host.c_str(), o_.user.c_str(), &code, &socket, &info) != 0;
        // Disarmed before connecting_ is cleared, so that a deadline passing in between does not
        // shut down a socket_ that has not been stored. end() is not used here, because a connect
        // that overruns ends the process and leaves no flag to test.
        watchdog_->disarm();
        connecting_.store(false);
        socket_ = socket;
    }
    if (!connected) return fail("connect", code);
    // Set after the failure return above, so that abandon() does not destroy a connection that was
    // never made.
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
    // _exit neither flushes streams nor runs destructors, so the output is flushed and the
    // registration removed by hand.
    p_.out.flush();
    p_.err.flush();
    if (o_.registration != nullptr) o_.registration->remove();
    _exit(kExitTimedOut);
}

// From here on each step has its deadline (begin/end); the socket's own limits
// also end a single send or receive that waits that long, which the library
// reports as its time-out code.
bool Conversation::applyTimeouts() {
    if (o_.timeoutSeconds <= 0) return true;
    timeval limit{};
    // Rounded up to whole microseconds: 1.5 s gives 1500000, split into 1 s and 500000 us. A tiny
    // limit must not become zero, because a zero timeval means no limit for these socket options.
    const auto micros = static_cast<int64_t>(std::ceil(o_.timeoutSeconds * 1e6));
    limit.tv_sec = static_cast<time_t>(micros / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    const int fd = static_cast<int>(socket_);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        // Reported here and not through fail(), which expects a library result code, while this is
        // an errno value. The exit code and abandon() are therefore handled by hand.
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
    // 0 is the integrated sign-on, 1 a password sign-on and 3 a password sign-on with --option (1
    // | 2).
    const int16_t kind = o_.integrated ? 0 : static_cast<int16_t>(1 | (o_.option ? 2 : 0));
    begin(level_);
    if (!end(tvbase_AttestCheck(socket_, o_.extraName.c_str(), o_.user.c_str(), password_.bytes,
                                kind, &level_, &code, &result))) {
        return fail("sign-on", code);
    }
    // Set only after success: the log-out in run() depends on it, and a refused sign-on has
    // nothing to log out of.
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
    begin(level_);
    // user() gives null for an empty user name, here and in the steps below, whereas the connect
    // and sign-on calls get the string as it is.
    if (!end(tvbase_EnvServer(socket_, user(), level_, &code, &env)))
        return fail("environment", code);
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
    begin(level_);
    // This call is the step's exchange with the server and runs under the deadline. The page calls
    // below take no socket and no result code, so they have no begin() and end() around them.
    if (!end(tvbase_GetVBHostDefCount(socket_, user(), level_, &code, &count)))
        return fail("host definition count", code);
    // With a page size below 1 the index would not advance and the loop below would not end.
    const int page = std::max(1, o_.pageSize);
    std::vector<HostDefinitionName> slots(static_cast<size_t>(page));
    json names = json::array();
    // The index moves by whole pages: with 45 names and a page of 20, the calls start at 0, 20 and
    // 40.
    for (int index = 0; index < count; index += page) {
        // Starts at 0, so a call that sets nothing adds no names.
        int16_t delivered = 0;
        tvbase_GetVBHostDefData(slots.data(), static_cast<int16_t>(page),
                                static_cast<int16_t>(index), &delivered);
        for (int i = 0; i < delivered; ++i)
            names.push_back(fieldText(slots[i].name, sizeof slots[i].name));
    }
    // Four to a row, numbered, as the list is ordered.
    for (size_t row = 0; row < names.size(); row += 4) {
        std::ostringstream text;
        // The minimum cuts the last row short: six names make a row of four and a row of two.
        for (size_t i = row; i < std::min(names.size(), row + 4); ++i) {
            text << std::right << std::setw(5) << (std::to_string(i + 1) + ". ") << std::left
                 << std::setw(22) << names[i].get<std::string>();
        }
        std::string rowText = text.str();
        // Names are padded to 22 columns, which leaves blanks after the last one in the row; what
        // follows the last non-blank character is removed.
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
    begin(level_);
    if (!end(tvbase_GetVBHostInfCount(socket_, user(), level_, &code, &count,
                                      o_.group.empty() ? nullptr : o_.group.c_str()))) {
        return fail("host information count", code);
    }
    const int page = std::max(1, o_.pageSize);
    std::vector<HostInfoEntry> entries(static_cast<size_t>(page));
    json records = json::array();
    if (!o_.json) {
        // Written to the stream directly, with the two leading blanks that line() would add. The
        // column widths are repeated for the rows below and have to be changed in both places.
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
            // One record can carry both kinds of address. Splitting it leaves the other part zero
            // in each copy, so addressText writes one kind at a time.
            AddressArray v4{}, v6{};
            for (int k = 0; k < 4; ++k) v4.ipv4Octet[k] = e.address.ipv4Octet[k];
            bool hasV6 = false;
            for (int k = 0; k < 10; ++k) {
                v6.ipv6Value[k] = e.address.ipv6Value[k];
                // One nonzero value is enough. An IPv6 part of zeros is shown as "-" in the table
                // and as an empty string in the document.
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
            // The JSON library turns a list of pairs that start with strings into an object. This
            // is plain json, not ordered_json, so the keys come out sorted by name and not in the
            // order written here.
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
    begin(level_);
    if (!end(tvbase_GetWebServerInfo(socket_, user(), level_, &code, &web)))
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
    begin(level_);
    // An empty name is allowed and is passed to the library as null.
    if (!end(
            tvbase_StartupMutiHostProcess(socket_, user(), level_, &code,
                                          o_.multiHost.empty() ? nullptr : o_.multiHost.c_str()))) {
        return fail("multi-host start", code);
    }
    p_.line("started");
    p_.doc["multiHostStarted"] = true;
    return true;
}

bool Conversation::logout() {
    p_.step("log out");
    int32_t code = 0;
    begin(level_);
    // A failed log-out destroys the connection through fail(), so run() does not go on to close().
    if (!end(tvbase_LogoutServer(socket_, user(), level_, &code))) return fail("log out", code);
    signedOn_ = false;
    p_.line("logged out");
    p_.doc["loggedOut"] = true;
    return true;
}

bool Conversation::close() {
    p_.step("close");
    int32_t code = 0;
    // Cleared before the call, so that a failure reported below does not make abandon() destroy
    // the same connection again.
    open_ = false;
    if (!tvbase_DestroyConnect(socket_, 0, &code)) return fail("close", code);
    p_.line("closed");
    return true;
}

int Conversation::run() {
    // Comes before the trace, the watchdog and the connection, so a password that is too long ends
    // the run without contacting the server.
    if (!takePassword()) return kExitUsage;
    if (o_.verbose) trace_ = std::make_unique<WireTrace>(p_.err);
    // The callback runs on the watchdog's thread, while the main thread is usually still inside a
    // library call.
    watchdog_ = std::make_unique<Watchdog>([this] { deadlinePassed(); });
    bool ok = connect();
    if (ok && o_.operation != Operation::probe) ok = signOn();
    if (ok) {
        switch (o_.operation) {
            case Operation::session:
                // The first step that fails stops the chain. By then it has reported its error,
                // set the exit code and closed the connection.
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
            // These need nothing between the sign-on and the end of the run. Listing them instead
            // of using a default lets a compiler warn about an Operation without a case.
            case Operation::probe:
            case Operation::signOn:
            case Operation::logout:
                break;
        }
    }
    // Skipped after a failed step, since the connection is already gone by then.
    if (ok && signedOn_) ok = logout();
    if (ok) ok = close();
    // Reached after failures too, which is how the document with its "error" gets printed.
    p_.finish();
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
