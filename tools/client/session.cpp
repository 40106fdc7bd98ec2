#include "client/session.h"

#include <algorithm>
#include <mutex>

#include "tvbase_door.h"

namespace tvbase::client {
namespace {

// The library keeps the list caches, the saved list context and the
// remembered name for the whole process, and sign-ons share process-wide flags:
// a Count and its Data calls (and the multi-host start, which reads the
// remembered name) stay together, and sign-ons follow each other, whichever
// session of the process asks.
std::mutex listLock;
std::mutex signOnLock;

std::string withoutBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

Session::Session(StepWatch* watch, Connector connector)
    : watch_(watch), connector_(connector ? std::move(connector) : Connector(door::connectHost)) {}

bool Session::fail(const char* step, int32_t code, bool timedOut) {
    failure_ = Failure{step, code, timedOut};
    return false;
}

// The exchange's outcome, as the watch sees it; succeeded and code are read
// after the export returned (never as arguments beside its call).
bool Session::call(const char* step, int32_t succeeded, int32_t code) {
    const bool done = watch_ != nullptr ? watch_->after(succeeded != 0) : succeeded != 0;
    return done ? true : fail(step, code);
}

bool Session::connect(const std::string& host, uint16_t port, const std::string& user,
                      const Limits& limits) {
    user_ = user;
    int32_t code = 0;
    bool timedOut = false;
    tvbase_socket socket = 0;
    if (!connector_(withoutBrackets(host).c_str(), port, limits.connectMs, user.c_str(), &code,
                    &socket, &host_, &timedOut))
        return fail("connect", code, timedOut);
    socket_ = socket;
    open_ = true;
    level_ = host_.protocolLevel;
    if (limits.eachWaitMs > 0 && !door::limitEachWait(socket_, limits.eachWaitMs)) {
        abandon();
        return fail(kLimitsStep, 0);
    }
    return true;
}

bool Session::signOn(SignOnCall via, const std::string& extraName, const PasswordArea& password,
                     int16_t kind) {
    int32_t code = 0;
    if (watch_ != nullptr) watch_->before(level_);
    int32_t ok;
    {
        std::lock_guard lock(signOnLock);
        ok = via == SignOnCall::webConsole
                 ? tvbase_webgui_AttestCheck(socket_, extraName.c_str(), user_.c_str(),
                                             password.bytes(), kind, &level_, &code, &signOnResult_)
                 : tvbase_AttestCheck(socket_, extraName.c_str(), user_.c_str(), password.bytes(),
                                      kind, &level_, &code, &signOnResult_);
    }
    if (!call("sign-on", ok, code)) return false;
    signedOn_ = true;
    return true;
}

bool Session::environment(EnvironmentRecord* record) {
    int32_t code = 0;
    if (watch_ != nullptr) watch_->before(level_);
    const int32_t ok = tvbase_EnvServer(socket_, userName(), level_, &code, record);
    return call("environment", ok, code);
}

bool Session::hostDefinitions(int pageSize, std::vector<std::string>* names) {
    int32_t code = 0;
    int16_t count = 0;
    const int page = std::max(1, std::min(pageSize, 32767));
    std::vector<HostDefinitionName> slots(static_cast<size_t>(page));
    std::lock_guard lock(listLock);
    if (watch_ != nullptr) watch_->before(level_);
    const int32_t ok = tvbase_GetVBHostDefCount(socket_, userName(), level_, &code, &count);
    if (!call("host definition count", ok, code)) return false;
    names->clear();
    for (int index = 0; index < count; index += page) {
        int16_t delivered = 0;
        tvbase_GetVBHostDefData(slots.data(), static_cast<int16_t>(page),
                                static_cast<int16_t>(index), &delivered);
        for (int i = 0; i < delivered; ++i)
            names->emplace_back(slots[i].name, strnlen(slots[i].name, sizeof slots[i].name));
    }
    return true;
}

bool Session::hostInformation(const char* group, int pageSize,
                              std::vector<HostInfoEntry>* entries) {
    int32_t code = 0;
    int16_t count = 0;
    const int page = std::max(1, std::min(pageSize, 32767));
    std::vector<HostInfoEntry> slots(static_cast<size_t>(page));
    std::lock_guard lock(listLock);
    if (watch_ != nullptr) watch_->before(level_);
    const int32_t ok = tvbase_GetVBHostInfCount(socket_, userName(), level_, &code, &count, group);
    if (!call("host information count", ok, code)) return false;
    entries->clear();
    // Whole at once: a list of tens of thousands is never moved as it grows.
    if (count > 0) entries->reserve(static_cast<size_t>(count));
    for (int index = 0; index < count; index += page) {
        int16_t delivered = 0;
        tvbase_GetVBHostInfData(slots.data(), static_cast<int16_t>(page),
                                static_cast<int16_t>(index), &delivered);
        entries->insert(entries->end(), slots.begin(), slots.begin() + delivered);
    }
    return true;
}

bool Session::webServer(WebServerInfo* info) {
    int32_t code = 0;
    if (watch_ != nullptr) watch_->before(level_);
    const int32_t ok = tvbase_GetWebServerInfo(socket_, userName(), level_, &code, info);
    return call("web server information", ok, code);
}

bool Session::startMultiHost(const char* name) {
    int32_t code = 0;
    std::lock_guard lock(listLock);
    if (watch_ != nullptr) watch_->before(level_);
    const int32_t ok = tvbase_StartupMutiHostProcess(socket_, userName(), level_, &code, name);
    return call("multi-host start", ok, code);
}

bool Session::logout() {
    int32_t code = 0;
    if (watch_ != nullptr) watch_->before(level_);
    const int32_t ok = tvbase_LogoutServer(socket_, userName(), level_, &code);
    if (!call("log out", ok, code)) return false;
    signedOn_ = false;
    return true;
}

bool Session::close() {
    int32_t code = 0;
    open_ = false;
    signedOn_ = false;
    if (!tvbase_DestroyConnect(socket_, 0, &code)) return fail("close", code);
    return true;
}

void Session::abandon() {
    if (!open_) return;
    int32_t ignored = 0;
    tvbase_DestroyConnect(socket_, 0, &ignored);
    open_ = false;
    signedOn_ = false;
}

}  // namespace tvbase::client
