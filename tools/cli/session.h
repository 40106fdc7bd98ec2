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
    bool csv = false;      // the host information as CSV, and nothing else on standard output
    bool verbose = false;  // trace every request and answer head on standard error
    int pageSize = 20;
    // The most each step may take as a whole (connecting, or one request with all
    // of its answers); 0: wait as long as the server takes.
    double timeoutSeconds = 30;
};

// Exit codes of the client.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNo = 3;  // a check or a lookup answered no
inline constexpr int kExitTimedOut = 4;
inline constexpr int kExitCannotResolve = 6;   // as curl's 6
inline constexpr int kExitCannotConnect = 7;   // as curl's 7
inline constexpr int kExitServerRefused = 22;  // as curl's 22 for a refused request
inline constexpr int kExitSignOnRefused = 67;  // as curl's 67, login denied

// Returns the process exit code: 0; one of the codes above when a step failed
// (its result code and meaning are printed on standard error, with the host,
// the port and where the port came from); 2 for a password longer than the
// sign-on takes.
int runSession(SessionOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tvbase::cli
