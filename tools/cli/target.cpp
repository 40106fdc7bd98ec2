/*
 * Works out which host and port to connect to, and hands a port the user chose to the library
 * through a temporary services file. resolveTarget fills a Target from the options, the
 * environment or the service table, using splitHostPort and parsePort, and records where the port
 * came from. PortRegistration::install needs that finished Target: it writes the file and points
 * $TVBASE_SERVICES_FILE at it, and remove deletes it again. The two pending paths are shared with
 * a signal handler, so that an ending signal also clears the files away.
 */
#include "target.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/platform.h"

namespace tvbase::cli {

namespace {
// Reported when the service table has no entry. That branch does not set portGiven, so install
// does not register this port.
constexpr uint16_t kDefaultPort = 9367;
constexpr const char* kServiceName = "ZOVIV";
constexpr const char* kDefaultHost = "localhost";

// The registration's two paths, for a signal handler: a signal that would end
// the process first removes them (only async-signal-safe calls), then ends the
// process as that signal does.
char pendingFile[PATH_MAX];
char pendingDir[PATH_MAX];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The file goes first because rmdir only removes an empty directory. An empty path means there is
// nothing to remove. The signal is blocked while its handler runs, so the raised one takes effect,
// with the default action, once this returns.
extern "C" void removeAndEnd(int signal) {
    if (pendingFile[0] != '\0') ::unlink(pendingFile);
    if (pendingDir[0] != '\0') ::rmdir(pendingDir);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void watchEndingSignals(bool on) {
    struct sigaction action {};
    action.sa_handler = on ? removeAndEnd : SIG_DFL;
    sigemptyset(&action.sa_mask);
    // All four signals are masked during the handler, so a second one cannot interrupt the
    // clean-up halfway.
    for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kEndingSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        // A signal the caller told us to ignore stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}
}  // namespace

// At most five digits are read, so the value stays below 100000 and cannot overflow. "65536"
// passes the digit loop and fails the range check; "+80" and " 80" fail in the loop. *port is
// written only on success.
bool parsePort(const std::string& text, uint16_t* port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool splitHostPort(const std::string& text, std::string* host, std::optional<uint16_t>* port,
                   std::string* error) {
    port->reset();
    std::string portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            *error = "'" + text + "' opens a '[' it does not close";
            return false;
        }
        *host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                *error = "'" + text + "': only ':PORT' may follow ']'";
                return false;
            }
            // "[::1]:" leaves an empty port text with hasPort set, so parsePort refuses it instead
            // of the port counting as absent.
            portText = rest.substr(1);
            hasPort = true;
        }
        if (host->empty()) {
            *error = "'" + text + "' names no host between the brackets";
            return false;
        }
    } else {
        const size_t colon = text.find(':');
        // Exactly one colon separates a port: "db:80" gives "db" and 80, while "::1" has more than
        // one and stays whole as the host.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            *host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            hasPort = true;
        } else {
            *host = text;  // no colon, or a bare IPv6 address
        }
    }
    if (hasPort) {
        uint16_t value = 0;
        if (!parsePort(portText, &value)) {
            *error = "'" + text + "': the port must be a number from 1 to 65535";
            return false;
        }
        *port = value;
    }
    return true;
}

bool resolveTarget(const std::optional<std::string>& hostOption,
                   const std::optional<std::string>& portOption, Target* target,
                   std::string* error) {
    std::string hostText = kDefaultHost;
    std::string hostSource;
    if (hostOption) {
        // An option counts even when it is empty, giving the empty host name; an empty
        // $TVBASE_HOST counts as unset.
        hostText = *hostOption;
        hostSource = "--host";
    } else if (const char* env = std::getenv("TVBASE_HOST"); env != nullptr && *env != '\0') {
        hostText = env;
        hostSource = "$TVBASE_HOST";
    }
    std::optional<uint16_t> hostPort;
    if (!splitHostPort(hostText, &target->host, &hostPort, error)) {
        if (!hostSource.empty()) *error = hostSource + " " + *error;
        return false;
    }
    if (portOption) {
        uint16_t value = 0;
        if (!parsePort(*portOption, &value)) {
            *error = "--port '" + *portOption + "': the port must be a number from 1 to 65535";
            return false;
        }
        // Equal ports pass: "--host db:80 --port 80" is accepted, and with "--port 81" it is
        // refused.
        if (hostPort && *hostPort != value) {
            *error = hostSource + " gives port " + std::to_string(*hostPort) + " and --port " +
                     std::to_string(value);
            return false;
        }
        target->port = value;
        target->portSource = "--port";
        target->portGiven = true;
        return true;
    }
    const char* envPort = std::getenv("TVBASE_PORT");
    if (envPort != nullptr && *envPort == '\0') envPort = nullptr;
    if (hostPort) {
        // Two settings at the same level that disagree are refused, as two
        // options are; the command line still overrides the environment.
        if (envPort != nullptr && hostSource == "$TVBASE_HOST") {
            uint16_t value = 0;
            if (!parsePort(envPort, &value) || value != *hostPort) {
                *error = "$TVBASE_HOST gives port " + std::to_string(*hostPort) +
                         " and $TVBASE_PORT " + envPort;
                return false;
            }
        }
        target->port = hostPort;
        target->portSource = hostSource;
        target->portGiven = true;
        return true;
    }
    if (const char* env = envPort) {
        uint16_t value = 0;
        if (!parsePort(env, &value)) {
            *error = std::string("$TVBASE_PORT '") + env +
                     "': the port must be a number from 1 to 65535";
            return false;
        }
        target->port = value;
        target->portSource = "$TVBASE_PORT";
        target->portGiven = true;
        return true;
    }
    // No port of ours: say which one the library will take, from the same table.
    uint16_t servicePort = 0;
    // portGiven is not set from here on, so install does nothing and the library does its own
    // lookup.
    if (platform::getServicePort(kServiceName, &servicePort)) {
        target->port = servicePort;
        const char* file = std::getenv("TVBASE_SERVICES_FILE");
        target->portSource =
            std::string("the ") + kServiceName + " service" +
            (file != nullptr && *file != '\0' ? std::string(" in $TVBASE_SERVICES_FILE")
                                              : std::string());
    } else {
        target->port = kDefaultPort;
        target->portSource = std::string("the default; no ") + kServiceName + " service";
    }
    return true;
}

std::string describeTarget(const Target& target) {
    return "host " + (target.host.empty() ? std::string("(the local machine)") : target.host) +
           ", port " + (target.port ? std::to_string(*target.port) : std::string("?")) + " (from " +
           target.portSource + ")";
}

PortRegistration::~PortRegistration() {
    remove();
}

// Does nothing and succeeds when the port was not given by the user. On failure no directory is
// left registered and *error says why.
bool PortRegistration::install(const Target& target, std::string* error) {
    if (!target.portGiven || !target.port) return true;
    // A directory of our own (mkdtemp), where no other user can place a file.
    // The ending signals wait while it is made and named for their handler.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    // Without the block, a signal between mkdtemp and the copying of the paths would end the
    // process and leave the directory behind. One that arrives meanwhile is delivered when the old
    // mask returns.
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    std::string dirName = (std::filesystem::temp_directory_path() / "tvbase-cli-XXXXXX").string();
    // mkdtemp replaces the X's in dirName itself, so the file name can only be built afterwards.
    const bool made = mkdtemp(dirName.data()) != nullptr;
    const std::string fileName = dirName + "/services";
    // The file name is the longer of the two, so this one check covers both buffers, terminating
    // zero included.
    if (made && fileName.size() < sizeof pendingFile) {
        dir_ = dirName;
        std::memcpy(pendingDir, dirName.c_str(), dirName.size() + 1);
        std::memcpy(pendingFile, fileName.c_str(), fileName.size() + 1);
        // Armed only after both paths are complete, since the handler reads them.
        watchEndingSignals(true);
    } else if (made) {
        ::rmdir(dirName.c_str());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (dir_.empty()) {
        *error = made ? "the temporary directory's name is too long: " + dirName
                      : std::string("cannot make a private temporary directory for the port");
        return false;
    }
    const std::filesystem::path services = fileName;
    std::ofstream file(services);
    // For port 38017 the line reads "ZOVIV 38017/tcp".
    file << kServiceName << " " << *target.port << "/tcp\n";
    // Closing flushes the buffer, so the test below also catches a write that fails late, such as
    // on a full disk.
    file.close();
    if (!file) {
        *error = "cannot write " + services.string();
        remove();
        return false;
    }
    // Set only once the file is complete; the 1 replaces a value already in the environment.
    setenv("TVBASE_SERVICES_FILE", services.c_str(), 1);
    return true;
}

// The directory goes while the handler is still armed, so a signal in between still finds the
// paths. The error code overload keeps a failed removal from throwing, which matters in the
// destructor. Clearing dir_ turns a later call into a no-op.
void PortRegistration::remove() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    watchEndingSignals(false);
    pendingFile[0] = '\0';
    pendingDir[0] = '\0';
    dir_.clear();
}

}  // namespace tvbase::cli
