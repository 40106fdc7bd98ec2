// Where the tools find the data they ship with: the sample configuration, the
// web console's pages, and whatever a tool adds later.
//
// Data lives in one directory whose place is fixed relative to the programs:
//
//   installed:  <prefix>/bin/tvbase        ->  <prefix>/share/tvbase/
//   build tree: <build>/tools/cli/tvbase   ->  <build>/tools/share/tvbase/
//
// The relative step from the program's directory to the data directory is the
// one from the install's bindir to its datadir (`../share/tvbase` with the usual
// GNUInstallDirs), compiled in as a relative path, so a package can be
// unpacked anywhere and never looks at the machine it was built on. The build
// tree mirrors the step: every tool is built one directory below `tools/`, and
// the build copies each data file into `tools/share/tvbase/` (the CMake
// function `tvbase_data` in cmake/data.cmake installs a file or directory and
// stages it there in one call).
//
// The program's own path comes from the system (/proc/self/exe on Linux,
// GetModuleFileNameW on Windows), not from argv[0] or the working directory,
// so a program started through a symbolic link, from PATH or from another
// directory still finds its data.
#pragma once

#include <filesystem>
#include <string_view>

namespace tvbase::data_dir {

// The data directory of the running program; empty when the program's own
// path cannot be found (no /proc mounted, for example).
std::filesystem::path dataDirectory();

// `relative` (for example "sample-config.json" or "web/index.html") inside the
// data directory; empty when the data directory is. Nothing is checked on disk:
// the caller opens the file and reports the path it tried when that fails.
// An empty path is never turned into a path relative to the working directory.
std::filesystem::path dataFile(std::string_view relative);

// Another program of the tools, by its file name: installed, beside the
// running program (they share the bindir); in the build tree, in its own
// folder beside the running program's (tools/<buildFolder>/<name>). Empty when
// it is in neither place, or the running program's path is unknown.
std::filesystem::path programFile(std::string_view name, std::string_view buildFolder);

}  // namespace tvbase::data_dir
