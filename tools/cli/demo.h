// `tvbase demo`: the reference server embedded on an ephemeral loopback port, and
// a whole session run against it.
#pragma once

#include <iosfwd>
#include <string>

namespace tvbase::cli {

struct DemoOptions {
    std::string configPath;  // empty: the bundled sample configuration
    bool json = false;
};

int runDemo(const DemoOptions& options, std::ostream& out);

}  // namespace tvbase::cli
