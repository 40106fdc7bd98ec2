// Conversations with a server: the whole session, or one operation, printed as
// tables or as JSON. Each step is a function of its own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "target.h"

namespace tvbase::cli {

// What a run does after connecting. Every operation but `probe` signs on first,
// and every one ends with a log-out (when signed on) and a close.
enum class Operation {
    session,
    probe,
    signOn,
    environment,
    hostDefinitions,
    hostInformation,
    webServer,
    multiHost,
    logout
};

struct SessionOptions {
    Operation operation = Operation::session;
    Target target;
    std::string user;
    std::string extraName;
    std::string password;     // wiped by runSession
    bool integrated = false;  // integrated sign-on through the plug-in
    bool option = false;      // the sign-on option bit
    std::string multiHost;    // start multi-host processing with this name when set
    bool startMultiHost = false;
    std::string group;  // host information of this group only (empty: all)
    bool json = false;
    bool verbose = false;  // trace every request and answer head on standard error
    int pageSize = 20;
    int timeoutSeconds = 30;  // 0: wait as long as the server takes
    // Removed before the process ends on a time-out of the connect step.
    PortRegistration* registration = nullptr;
};

// Exit codes of the client.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNo = 3;  // a check or a lookup answered no
inline constexpr int kExitTimedOut = 4;

// Returns the process exit code: 0; 1 when a step failed (its result code and
// meaning are printed on standard error); 2 for a password longer than the
// sign-on takes; 4 when the server did not answer within the timeout. Failures also name the host, the port and its source.
int runSession(SessionOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tvbase::cli
