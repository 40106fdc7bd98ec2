// `tvbase demo`: the reference server embedded on an ephemeral loopback port, and
// a whole session run against it; with --web, the console in front of it.
#pragma once

#include <iosfwd>
#include <string>

namespace tvbase::cli {

struct DemoOptions {
    std::string configPath;  // empty: the bundled sample configuration
    bool json = false;
    bool web = false;  // serve the console until stopped, instead of a session
};

int runDemo(const DemoOptions& options, std::ostream& out);

}  // namespace tvbase::cli
