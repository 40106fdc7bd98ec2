// One conversation with a job server, as every C++ front-end holds it: connect
// (at a port of the caller's, within a bound), sign on, the queries, both lists
// with their Count and Data calls kept together, the multi-host start, log out
// and close. A step that fails leaves its name and result code in failure();
// the front-end decides how to show it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/password_area.h"
#include "tvbase.h"

namespace tvbase::client {

struct Failure {
    std::string step;  // "connect", "sign-on", "host information count", ...
    int32_t code = 0;
    bool timedOut = false;  // the connect step's bound ran out
};

// The step a failure to set Limits::eachWaitMs on the new socket is named by.
inline constexpr const char* kLimitsStep = "socket limits";

struct Limits {
    int64_t connectMs = 0;   // connecting and the probe as a whole; 0: no bound
    int64_t eachWaitMs = 0;  // every later send and receive; 0: no limit
};

// Told around each exchange after the connect, on the calling thread: a
// front-end bounds a step as a whole (before arms, after disarms) or traces it.
class StepWatch {
  public:
    virtual ~StepWatch() = default;
    virtual void before(int16_t level) = 0;
    // Whether the step counts as done: succeeded, and within its bound.
    virtual bool after(bool succeeded) = 0;
};

enum class SignOnCall { attest, webConsole };

// What connect calls: door::connectHost's parameters. A fuzz harness stands
// in for it so that no input reaches the network.
using Connector = std::function<int32_t(const char* host, uint16_t port, int64_t timeoutMs,
                                        const char* user, int32_t* code, tvbase_socket* socket,
                                        HostConnectInfo* info, bool* timedOut)>;

class Session {
  public:
    explicit Session(StepWatch* watch = nullptr, Connector connector = nullptr);
    ~Session() { abandon(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // host: a name or address ("[v6]" brackets allowed), empty for the local
    // machine; port 0 for the service's. user is the sign-on's, and the one the
    // queries name (empty: the process user's, as the library takes a null name).
    bool connect(const std::string& host, uint16_t port, const std::string& user,
                 const Limits& limits);
    // kind: 0 integrated, 1 password, | 2 for the option bit.
    bool signOn(SignOnCall call, const std::string& extraName, const PasswordArea& password,
                int16_t kind);
    bool environment(EnvironmentRecord* record);
    bool hostDefinitions(int pageSize, std::vector<std::string>* names);
    // group null: the whole list (and the remembered name goes); "" as given.
    bool hostInformation(const char* group, int pageSize, std::vector<HostInfoEntry>* entries);
    bool webServer(WebServerInfo* info);
    bool startMultiHost(const char* name);
    bool logout();
    // tvbase_DestroyConnect; a failure to close is reported as the step "close".
    bool close();
    // Closes without asking the server anything more, for a connection a failed
    // step leaves behind; nothing when none is open.
    void abandon();

    bool isOpen() const { return open_; }
    bool signedOn() const { return signedOn_; }
    tvbase_socket socket() const { return socket_; }
    int16_t level() const { return level_; }
    const HostConnectInfo& host() const { return host_; }
    const SignOnResult& signOnResult() const { return signOnResult_; }
    const Failure& failure() const { return failure_; }

  private:
    bool call(const char* step, int32_t succeeded, int32_t code);
    bool fail(const char* step, int32_t code, bool timedOut = false);
    const char* userName() const { return user_.empty() ? nullptr : user_.c_str(); }

    StepWatch* watch_;
    Connector connector_;
    std::string user_;
    tvbase_socket socket_ = 0;
    bool open_ = false;
    bool signedOn_ = false;
    int16_t level_ = 0;
    HostConnectInfo host_{};
    SignOnResult signOnResult_{};
    Failure failure_;
};

}  // namespace tvbase::client
