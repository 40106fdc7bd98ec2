// One whole conversation with a server, printed as tables or as JSON.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tvbase::cli {

struct SessionOptions {
    std::string host;        // empty: the local machine
    std::string user;
    std::string extraName;
    std::string password;    // wiped by runSession
    bool integrated = false; // integrated sign-on through the plug-in
    bool option = false;     // the sign-on option bit
    std::string multiHost;   // start multi-host processing with this name when set
    bool startMultiHost = false;
    bool json = false;
    int pageSize = 20;
};

// Returns the process exit code: 0, or 1 when a step failed (its result code and
// meaning are printed).
int runSession(SessionOptions& options, std::ostream& out);

}  // namespace tvbase::cli
