// tvbase: the command-line client.
//
// `main` builds the command line from two tables (the server commands and the
// local helpers), parses it, and hands the parsed command to its function. The
// exit codes are listed once, in kExitCodesHelp, and shown by --help.
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "check.h"
#include "demo.h"
#include "json_text.h"
#include "session.h"
#include "tvbase.h"
#include "tvbase_door.h"

using namespace tvbase::cli;

namespace {

using Json = nlohmann::ordered_json;

// Where the library looks for the client edition (the value of this key under
// HKEY_LOCAL_MACHINE); named here so that a failure can say what was read.
constexpr const char* kEditionKey = "SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion";
// Used with kEditionKey only to word the failure message in runEdition. tvbase_GetVBClientEdition
// is passed neither of them, so changing them here does not change what is read.
constexpr const char* kEditionValue = "JM Type";

// The numbers are written out by hand, apart from the kExit constants that the functions return,
// so a changed constant has to be changed in this text too.
constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0   success\n"
    "  1   another failure (the result code and its meaning are printed)\n"
    "  2   wrong usage or a missing setting\n"
    "  3   a check or a lookup answered no\n"
    "  4   the server did not answer within --timeout (the step is named)\n"
    "  6   the server's host name cannot be resolved\n"
    "  7   no connection to the server (refused, unreachable, or no address could\n"
    "      be connected)\n"
    "  22  the server refused a command after the sign-on\n"
    "  67  the sign-on was refused (wrong user or password)\n";

// The operating system's name for the user running the client, as psql takes it.
std::string systemUserName() {
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    char name[257] = {};
    uint32_t size = sizeof name;
    return tvbase::door::processUserName(name, &size) ? std::string(name) : std::string();
}

// Everything the command line can set, bound once: one command runs per call.
struct CommandLine {
    // Connection options, accepted before or after the command's name.
    std::string host, port, user;
    bool passwordStdin = false;
    SessionOptions session;
    bool json = false;
    // Local helpers.
    std::string text;
    std::vector<uint32_t> numbers;
    std::string ipHost;
    int ipType = 0;
    int maxUtf8 = 0, mode = 0, item = 0;
    bool kana = false;
    DemoOptions demo;
    // Filled by main from the parse.
    CLI::App* app = nullptr;
    CLI::Option* multiHostOption = nullptr;  // session's --multi-host
    // `check`.
    std::vector<std::string> warning, critical;
    std::string passwordFile;
};

void printUsageError(const std::string& message, bool json) {
    std::cerr << "tvbase: " << message << "\n";
    if (json) std::cout << jsonText(Json{{"error", {{"usage", message}}}}) << "\n";
}

// ---- password and key phrase ------------------------------------------------------

// Reads the password from the terminal without echo, or, when asked to, as one
// line of standard input (a trailing carriage return is not part of it).
bool readPassword(bool fromStdin, std::string* password) {
    bool ok;
    if (fromStdin) {
        ok = static_cast<bool>(std::getline(std::cin, *password));
    } else {
        if (!isatty(STDIN_FILENO)) {
            std::cerr << "tvbase: no terminal to ask for the password on; give it on standard "
                         "input with --password-stdin\n";
            return false;
        }
        // Echo goes off before the prompt shows, so that the flush drops only
        // what was typed before it, never the answer.
        termios saved{};
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        ok = static_cast<bool>(std::getline(std::cin, *password));
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (ok && !password->empty() && password->back() == '\r') password->pop_back();
    return ok;
}

// A password in a file of its own, as a monitoring system's configuration
// points to it: its first line. Refused when every user may read the file.
bool readPasswordFile(const std::string& path, std::string* password, std::string* error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if ((status.st_mode & S_IROTH) != 0) {
        *error = path + " holds a password and every user can read it; fix: chmod o-r " + path;
        return false;
    }
    std::ifstream in(path);
    if (!in || !std::getline(in, *password)) {
        *error = path + ": no password in it";
        return false;
    }
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return true;
}

// A password sign-on needs the key phrase to wrap the password with; without one
// the library would refuse it only after connecting, in words that blame the
// password.
bool keyPhraseConfigured() {
    return tvbase::door::keyPhraseConfigured();
}

// ---- server commands --------------------------------------------------------------

int runServerCommand(CommandLine& args, Operation operation) {
    SessionOptions& session = args.session;
    session.operation = operation;
    session.json = args.json;
    if (session.csv && args.json) {
        printUsageError("--csv and --json are two formats: give one", args.json);
        return kExitUsage;
    }
    session.startMultiHost = operation == Operation::multiHost ||
                             (operation == Operation::session && args.multiHostOption->count() > 0);
    const auto given = [&](const char* name) { return args.app->get_option(name)->count() > 0; };
    std::string error;
    if (!resolveTarget(given("--host") ? std::optional(args.host) : std::nullopt,
                       given("--port") ? std::optional(args.port) : std::nullopt, &session.target,
                       &error)) {
        printUsageError(error, args.json);
        return kExitUsage;
    }
    session.user = args.user;
    if (!given("--user")) {
        const char* env = std::getenv("TVBASE_USER");
        session.user = env != nullptr ? std::string(env) : systemUserName();
    }
    if (operation != Operation::probe && !session.integrated) {
        if (!keyPhraseConfigured()) {
            printUsageError(
                "no wrapping key phrase is set ($TVBASE_WRAPPING_KEY_PHRASE, or "
                "WrappingKeyPhrase in zavirud.ini); a password sign-on cannot be sent without it",
                args.json);
            return kExitUsage;
        }
        if (!readPassword(args.passwordStdin, &session.password)) {
            printUsageError("no password given", args.json);
            return kExitUsage;
        }
    }
    return runSession(session, std::cout, std::cerr);
}

int runSessionCommand(CommandLine& args) {
    return runServerCommand(args, Operation::session);
}
int runProbe(CommandLine& args) {
    return runServerCommand(args, Operation::probe);
}
int runSignOn(CommandLine& args) {
    return runServerCommand(args, Operation::signOn);
}
int runEnvironment(CommandLine& args) {
    return runServerCommand(args, Operation::environment);
}
int runHostDefinitions(CommandLine& args) {
    return runServerCommand(args, Operation::hostDefinitions);
}
int runHostInformation(CommandLine& args) {
    return runServerCommand(args, Operation::hostInformation);
}
int runWebServer(CommandLine& args) {
    return runServerCommand(args, Operation::webServer);
}
int runMultiHost(CommandLine& args) {
    return runServerCommand(args, Operation::multiHost);
}
int runLogout(CommandLine& args) {
    return runServerCommand(args, Operation::logout);
}

// `check`: everything that goes wrong before the server is asked is UNKNOWN,
// as the plug-in guidelines have it, with the reason on the one status line.
int runCheckCommand(CommandLine& args) {
    CheckOptions check;
    const auto given = [&](const char* name) { return args.app->get_option(name)->count() > 0; };
    std::string error;
    if (args.json) return checkUsageError("--json does not apply to check", std::cout);
    if (!resolveTarget(given("--host") ? std::optional(args.host) : std::nullopt,
                       given("--port") ? std::optional(args.port) : std::nullopt, &check.target,
                       &error))
        return checkUsageError(error, std::cout);
    check.user = args.user;
    if (!given("--user")) {
        const char* env = std::getenv("TVBASE_USER");
        check.user = env != nullptr ? std::string(env) : systemUserName();
    }
    check.timeoutSeconds = args.session.timeoutSeconds;
    for (const auto& [texts, into] :
         {std::pair{&args.warning, &check.warning}, std::pair{&args.critical, &check.critical}}) {
        for (const std::string& text : *texts) {
            Threshold threshold;
            if (!parseThreshold(text, &threshold, &error)) return checkUsageError(error, std::cout);
            into->push_back(threshold);
        }
    }
    if (!keyPhraseConfigured())
        return checkUsageError(
            "no wrapping key phrase is set ($TVBASE_WRAPPING_KEY_PHRASE, or "
            "WrappingKeyPhrase in zavirud.ini)",
            std::cout);
    if (!args.passwordFile.empty()) {
        if (!readPasswordFile(args.passwordFile, &check.password, &error))
            return checkUsageError(error, std::cout);
    } else {
        if (!readPassword(args.passwordStdin, &check.password))
            return checkUsageError("no password given (--password-file or --password-stdin)",
                                   std::cout);
    }
    return runCheck(check, std::cout);
}

// ---- local helpers ----------------------------------------------------------------

std::string arrayText(const AddressArray& a) {
    // Gives 14 numbers on one line with single spaces between them and none at the end, in the
    // order that `address to-text` takes them.
    std::string text;
    for (int i = 0; i < 4; ++i) text += std::to_string(a.ipv4Octet[i]) + " ";
    for (int i = 0; i < 10; ++i)
        text += std::to_string(static_cast<uint32_t>(a.ipv6Value[i])) + (i < 9 ? " " : "");
    return text;
}

// The numbers of an address record as the record can hold them: octets 0-255,
// groups 0-65535 (the mapped form's last four are octets again).
bool checkAddressNumbers(const std::vector<uint32_t>& numbers, std::string* error) {
    // Expects 14 entries: indexes 0 to 3 are the octets and 4 to 13 the ten values. The messages
    // count from 1, so index 2 is reported as octet 3.
    for (int i = 0; i < 4; ++i) {
        if (numbers[i] > 255) {
            *error = "octet " + std::to_string(i + 1) + " is " + std::to_string(numbers[i]) +
                     "; an IPv4 octet is 0 to 255";
            return false;
        }
    }
    // Values 1 to 5 being zero and value 6 being 65535 mark the mapped form, in which values 7 to
    // 10 hold one octet each instead of 16-bit groups.
    const bool mapped = numbers[4] == 0 && numbers[5] == 0 && numbers[6] == 0 && numbers[7] == 0 &&
                        numbers[8] == 0 && numbers[9] == 0xFFFF;
    for (int i = 4; i < 14; ++i) {
        // The limit depends on the position as well as on the form. With the mapped prefix, 300 at
        // index 10 is refused as "value 7 is 300"; without the prefix the same number passes as a
        // group.
        const uint32_t limit = mapped && i >= 10 ? 255 : 65535;
        if (numbers[i] > limit) {
            *error = "value " + std::to_string(i - 3) + " is " + std::to_string(numbers[i]) +
                     (limit == 255 ? "; a mapped address's octet is 0 to 255"
                                   : "; an IPv6 group is 0 to 65535");
            return false;
        }
    }
    return true;
}

// `address check` and `address to-array`.
int runAddressFromText(CommandLine& args, bool toArray) {
    Json doc;
    AddressArray record{};
    const int kind = tvbase_isValidAddress(args.text.c_str());
    const bool converted =
        !toArray || tvbase_convertStringAddressToArray(args.text.c_str(), &record);
    const bool valid = kind != 0 && converted;
    doc["text"] = args.text;
    doc["valid"] = valid;
    if (valid) doc["kind"] = kind == 1 ? "IPv6" : "IPv4";
    if (valid && toArray) {
        doc["ipv4Octet"] = Json::array();
        doc["ipv6Value"] = Json::array();
        for (int i = 0; i < 4; ++i) doc["ipv4Octet"].push_back(record.ipv4Octet[i]);
        for (int i = 0; i < 10; ++i)
            doc["ipv6Value"].push_back(static_cast<uint32_t>(record.ipv6Value[i]));
    }
    if (args.json) std::cout << jsonText(doc) << "\n";
    if (!valid) {
        std::cerr << "tvbase: '" << args.text << "' is not an IPv4 or IPv6 address\n";
        return kExitNo;
    }
    if (!args.json)
        std::cout << (toArray ? arrayText(record) : doc["kind"].get<std::string>()) << "\n";
    return 0;
}

int runAddressCheck(CommandLine& args) {
    return runAddressFromText(args, false);
}
int runAddressToArray(CommandLine& args) {
    return runAddressFromText(args, true);
}

int runAddressToText(CommandLine& args) {
    std::string error;
    if (!checkAddressNumbers(args.numbers, &error)) {
        printUsageError(error, args.json);
        return kExitUsage;
    }
    AddressArray record{};
    for (int i = 0; i < 4; ++i) record.ipv4Octet[i] = static_cast<uint16_t>(args.numbers[i]);
    for (int i = 0; i < 10; ++i) record.ipv6Value[i] = args.numbers[4 + i];
    char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
    if (!tvbase_convertToStringIPAddress(&record, text)) {
        std::cerr << "tvbase: the numbers cannot be written as an address\n";
        return kExitNo;
    }
    if (args.json) {
        std::cout << jsonText(Json{{"text", text}}) << "\n";
    } else {
        std::cout << text << "\n";
    }
    return 0;
}

int runIp(CommandLine& args) {
    Json doc;
    char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
    const int result =
        tvbase_getIPAddress(args.ipHost.empty() ? nullptr : args.ipHost.c_str(), args.ipType, text);
    const std::string shown = args.ipHost.empty() ? std::string("this machine") : args.ipHost;
    doc["host"] = args.ipHost;
    doc["type"] = args.ipType;
    doc["address"] = result == 0 && text[0] ? Json(text) : Json();
    if (result != 0) {
        doc["error"] = {{"code", result}, {"meaning", tvbase::door::describeResultCode(result)}};
        if (args.json) std::cout << jsonText(doc) << "\n";
        std::cerr << "tvbase: lookup of " << shown << " failed: " << result << " ("
                  << tvbase::door::describeResultCode(result) << ")\n";
        return tvbase::door::resolverFoundNothing(result) ? kExitNo : kExitFailed;
    }
    if (args.json) std::cout << jsonText(doc) << "\n";
    if (!text[0]) {
        std::cerr << "tvbase: " << shown << " has no address of type " << args.ipType << "\n";
        return kExitNo;
    }
    if (!args.json) std::cout << text << "\n";
    return 0;
}

int runCheckInput(CommandLine& args) {
    const int result = args.kana ? tvbase_InputKANACheck(args.text.c_str())
                                 : tvbase_InputCharCheck(args.text.c_str(), args.maxUtf8,
                                                         static_cast<int16_t>(args.mode),
                                                         static_cast<int16_t>(args.item));
    if (result > 0) {
        std::cout << "accepted, " << result << " bytes\n";
        return 0;
    }
    std::cerr << (result == 0    ? "empty"
                  : result == -2 ? "rejected: UTF-8 form too long"
                                 : "rejected")
              << "\n";
    return kExitNo;
}

// Where this build's registry lives, for the message that says what was read.
std::string registrySource() {
    const char* file = std::getenv("TVBASE_REGISTRY_FILE");
    // An empty variable is treated like an unset one. The function only words a message; changing
    // the path here does not change which file is read.
    if (file != nullptr && *file != '\0')
        return std::string("the registry file ") + file + " (from $TVBASE_REGISTRY_FILE)";
    return "the registry file /etc/tvbase/registry.reg";
}

int runEdition(CommandLine& args) {
    int16_t value = 0;
    int32_t error = 0;
    if (!tvbase_GetVBClientEdition(&value, &error)) {
        const std::string where = std::string("the value \"") + kEditionValue +
                                  "\" of HKEY_LOCAL_MACHINE\\" + kEditionKey + " in " +
                                  registrySource();
        if (args.json) {
            std::cout << jsonText(Json{{"error",
                                        {{"code", error},
                                         {"meaning", "the client edition cannot be read"},
                                         {"read", where}}}})
                      << "\n";
        }
        std::cerr << "tvbase: the client edition cannot be read: " << where
                  << " is missing or unreadable (result code " << error << ")\n";
        return kExitFailed;
    }
    if (args.json) {
        std::cout << jsonText(Json{{"edition", value}}) << "\n";
    } else {
        std::cout << "edition " << value << "\n";
    }
    return 0;
}

int runDemoCommand(CommandLine& args) {
    args.demo.json = args.json;
    return runDemo(args.demo, std::cout);
}

// ---- the command line -----------------------------------------------------------

using CommandFunction = int (*)(CommandLine&);

struct ServerCommand {
    const char* name;
    const char* help;
    CommandFunction run;
    bool signsOn;
    void (*addOptions)(CLI::App*, CommandLine&);
};

void addPage(CLI::App* command, CommandLine& args) {
    command->add_option("--page", args.session.pageSize, "page size for the lists")
        ->check(CLI::Range(1, 32767));
}

void addSessionOptions(CLI::App* command, CommandLine& args) {
    args.multiHostOption = command->add_option("--multi-host", args.session.multiHost,
                                               "start multi-host processing (name may be empty)");
    args.multiHostOption->expected(0, 1);
    addPage(command, args);
}

void addHostInfoOptions(CLI::App* command, CommandLine& args) {
    command->add_option("--group", args.session.group, "only the records of this group");
    command->add_flag("--csv", args.session.csv,
                      "print the records as CSV (RFC 4180, UTF-8, a header row) and nothing else");
    addPage(command, args);
}

void addCheckOptions(CLI::App* command, CommandLine& args) {
    command->add_option("-w,--warning", args.warning,
                        "STATE=RANGE: WARNING when the count of hosts in STATE (stopped, "
                        "running, waiting) is outside RANGE (N, N:, ~:N, N:M, @N:M); repeatable");
    command->add_option("-c,--critical", args.critical,
                        "STATE=RANGE: CRITICAL likewise; repeatable");
    command->add_option("--password-file", args.passwordFile,
                        "read the password from the first line of this file (refused when "
                        "every user may read it)");
    command->add_flag("--password-stdin", args.passwordStdin,
                      "read the password from standard input");
}

void addMultiHostOptions(CLI::App* command, CommandLine& args) {
    command->add_option("name", args.session.multiHost,
                        "remembered name for the processing (default none)");
}

const ServerCommand kServerCommands[] = {
    {"session", "connect, sign on, read environment and lists, log out", runSessionCommand, true,
     addSessionOptions},
    {"probe", "connect and read the server's protocol level (no sign-on)", runProbe, false,
     nullptr},
    {"signon", "check a password: sign on, print the result, log out", runSignOn, true, nullptr},
    {"env", "the server's environment", runEnvironment, true, nullptr},
    {"hostdefs", "the host definition names", runHostDefinitions, true, addPage},
    {"hostinfo", "the host information records", runHostInformation, true, addHostInfoOptions},
    {"web", "the web server information", runWebServer, true, nullptr},
    {"multi-host", "start multi-host processing", runMultiHost, true, addMultiHostOptions},
    {"logout", "sign on and log out", runLogout, true, nullptr},
    {"check", "a monitoring plug-in: one status line, exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN",
     runCheckCommand, false, addCheckOptions},
};

// The options that say how to reach the server, on the program itself: they
// may stand before the command's name or, falling through from the command,
// after it.
const char* const kConnectionOptions[] = {"--host", "--port", "--timeout", "--verbose", "--user"};

void addConnectionOptions(CLI::App& app, CommandLine& args) {
    app.add_option("--host", args.host,
                   "server: HOST, HOST:PORT, [IPv6]:PORT or a bare IPv6 address (default "
                   "$TVBASE_HOST, else localhost, where the reference server listens by "
                   "default; an empty HOST is not the same: it is the library's \"local "
                   "machine\", whose connect rules skip this machine's loopback addresses)");
    app.add_option("--port", args.port,
                   "server port 1-65535 (default $TVBASE_PORT, else the ZOVIV service, else "
                   "9367)");
    app.add_option("--timeout", args.session.timeoutSeconds,
                   "seconds each step may take as a whole, decimals allowed, 0 for no limit "
                   "(default 30); exit code 4 when exceeded")
        ->check(CLI::Range(0.0, 86400.0));
    app.add_flag("-v,--verbose", args.session.verbose,
                 "trace every request and answer head on standard error");
    // The name itself is not shown: the manual page is made from this text at
    // build time, and would carry the builder's name.
    app.add_option("--user", args.user,
                   "user name (default $TVBASE_USER, else the operating system's user name, "
                   "as id -un prints it)");
    app.add_flag("--json", args.json, "print one JSON document (errors too, as {\"error\": ...})");
}

void addSignOnOptions(CLI::App* command, CommandLine& args) {
    command->add_option("--extra-name", args.session.extraName,
                        "second name sent with the sign-on");
    command->add_flag("--integrated", args.session.integrated,
                      "integrated sign-on through the plug-in");
    command->add_flag("--option", args.session.option, "set the sign-on option bit");
    command->add_flag("--password-stdin", args.passwordStdin,
                      "read the password from standard input");
}

struct LocalCommand {
    const char* parent;  // null: a command of its own; else a word of `address`
    const char* name;
    const char* help;
    CommandFunction run;
    void (*addOptions)(CLI::App*, CommandLine&);
};

const LocalCommand kLocalCommands[] = {
    {"address", "check", "is the text an IPv4 or IPv6 address?", runAddressCheck,
     [](CLI::App* a, CommandLine& args) { a->add_option("text", args.text)->required(); }},
    {"address", "to-array", "text to the 14 numbers of the address record", runAddressToArray,
     [](CLI::App* a, CommandLine& args) { a->add_option("text", args.text)->required(); }},
    {"address", "to-text", "the 14 numbers (4 octets, 10 values) to text", runAddressToText,
     [](CLI::App* a, CommandLine& args) {
         a->add_option("numbers", args.numbers)->required()->expected(14);
     }},
    {nullptr, "ip", "the address of a host, or of this machine", runIp,
     [](CLI::App* a, CommandLine& args) {
         a->add_option("host", args.ipHost, "host (default: this machine)");
         a->add_option("--type", args.ipType,
                       "0 any (IPv4 first), 1 first listed, 4 IPv4 only, 6 IPv6 only")
             ->check(CLI::IsMember(std::set<int>{0, 1, 4, 6}));
     }},
    {nullptr, "check-input", "check input text (allowed characters, katakana, UTF-8 length)",
     runCheckInput,
     [](CLI::App* a, CommandLine& args) {
         a->add_option("text", args.text)->required();
         a->add_option("--max-utf8", args.maxUtf8, "longest allowed UTF-8 form (with --mode 3)");
         a->add_option("--mode", args.mode, "3 switches on the UTF-8 length check");
         a->add_option("--item", args.item, "13 (with --mode 3) also rejects two symbols");
         a->add_flag("--kana", args.kana, "only reject half-width katakana");
     }},
    {nullptr, "edition", "the client edition from the registry", runEdition, nullptr},
    {nullptr, "demo", "run a whole session against an embedded reference server", runDemoCommand,
     [](CLI::App* a, CommandLine& args) {
         a->add_option("--config", args.demo.configPath,
                       "server configuration (default: the bundled sample)");
         a->add_flag("--web", args.demo.web,
                     "run the web console in front of the server instead, print its URL and "
                     "serve until Ctrl+C");
     }},
};

// Subcommand names are checked before parsing, so that a mistyped one is named
// as such rather than reported as a stray argument or a missing command. Words
// that are the values of the program's own options are passed over.
bool knownCommand(const CLI::App& app, int argc, char** argv, std::string* unknown) {
    // The command reached so far; words are looked up among its subcommands. A wrong first word is
    // reported alone, a wrong second one with its parent, as in "address foo".
    const CLI::App* current = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') {
            const CLI::Option* option = nullptr;
            // `--host=x` carries its value in the same word, so there is nothing to skip after it
            // and no need to look the option up.
            if (word.rfind("--", 0) == 0 && word.find('=') == std::string::npos) {
                try {
                    option = current->get_option_no_throw(word);
                    // A program option may follow the command's name, so an option that the
                    // current command does not know is looked up on the program itself.
                    if (option == nullptr) option = app.get_option_no_throw(word);
                } catch (const CLI::Error&) {
                }
            }
            // In CLI11 a flag has type size 0, and an option that may stand alone, like
            // --multi-host, expects at least 0 values; neither skips a word. In `--host probe
            // session`, "probe" is passed over as the host and "session" is checked as the
            // command.
            if (option != nullptr && option->get_type_size() > 0 && option->get_expected_min() > 0)
                ++i;  // its value
            continue;
        }
        // The empty filter asks CLI11 for the defined subcommands. Called without an argument, the
        // function lists the parsed ones, and nothing has been parsed yet.
        const std::vector<const CLI::App*> subs = current->get_subcommands({});
        if (subs.empty()) return true;  // the rest are the command's own arguments
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : subs) {
            if (sub->get_name() == word) next = sub;
        }
        if (next == nullptr) {
            *unknown = current == &app ? word : current->get_name() + " " + word;
            return false;
        }
        current = next;
    }
    // Also reached when no command word was found at all, as with `tvbase --help`; the parser
    // deals with that.
    return true;
}

// Whether the command is `check`: its first word that is not an option or the
// value of one of the program's own options.
bool isCheck(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') {
            for (const char* name : {"--host", "--port", "--timeout", "--user"})
                if (word == name) ++i;
            continue;
        }
        return word == "check";
    }
    return false;
}

// Looks at the raw arguments because errors found before or during the parse must already know the
// output form, when c.json may not be set yet.
bool wantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tvbase: talk to a job-management server, and the library's local helpers"};
    app.set_version_flag("--version", std::string("tvbase ") + TVBASE_VERSION_STRING);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(std::string("Environment:\n"
                           "  TVBASE_HOST   default for --host (HOST or HOST:PORT)\n"
                           "  TVBASE_PORT   default for --port\n"
                           "  TVBASE_USER   default for --user\n"
                           "  TVBASE_WRAPPING_KEY_PHRASE  the key phrase a password is wrapped "
                           "with (else\n"
                           "                WrappingKeyPhrase in zavirud.ini)\n"
                           "  TVBASE_SERVICES_FILE  a services file for the ZOVIV port (not read "
                           "when a port\n"
                           "                is given)\n") +
               kExitCodesHelp);

    CommandLine args;
    args.app = &app;
    addConnectionOptions(app, args);
    std::map<const CLI::App*, CommandFunction> functions;
    std::set<const CLI::App*> serverCommands;
    for (const ServerCommand& s : kServerCommands) {
        CLI::App* command = app.add_subcommand(s.name, s.help);
        if (s.signsOn) addSignOnOptions(command, args);
        if (s.addOptions != nullptr) s.addOptions(command, args);
        functions[command] = s.run;
        serverCommands.insert(command);
    }
    CLI::App* address = app.add_subcommand("address", "address text helpers");
    address->require_subcommand(1);
    for (const LocalCommand& l : kLocalCommands) {
        CLI::App* parent = l.parent != nullptr ? address : &app;
        CLI::App* command = parent->add_subcommand(l.name, l.help);
        if (l.addOptions != nullptr) l.addOptions(command, args);
        functions[command] = l.run;
    }

    const bool json = wantsJson(argc, argv);
    const bool check = isCheck(argc, argv);
    if (std::string unknown; !knownCommand(app, argc, argv, &unknown)) {
        printUsageError("unknown command '" + unknown + "' (tvbase --help lists them)", json);
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        if (check) return checkUsageError(e.what(), std::cout);
        printUsageError(e.what(), json);
        return kExitUsage;
    }

    for (const auto& [command, run] : functions) {
        if (!command->parsed()) continue;
        if (!serverCommands.count(command)) {
            for (const char* name : kConnectionOptions) {
                if (app.get_option(name)->count() > 0) {
                    printUsageError(std::string(name) + " applies to the server commands only",
                                    args.json);
                    return kExitUsage;
                }
            }
        }
        return run(args);
    }
    printUsageError("no command given (tvbase --help lists them)", args.json);
    return kExitUsage;
}
