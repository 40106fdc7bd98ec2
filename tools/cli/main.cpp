// tvbase: the command-line client.
//
// Exit codes: 0 success; 1 a library or server call failed (the result code and
// its meaning are printed); 2 wrong usage or a missing setting; 3 a check or a
// lookup answered "no" (invalid address, rejected input, no address found);
// 4 the server did not answer within --timeout.
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "demo.h"
#include "platform/platform.h"
#include "result_text.h"
#include "session.h"
#include "tvbase.h"
#include "wrap/password_wrap.h"

using namespace tvbase::cli;

namespace {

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
        std::fprintf(stderr, "Password: ");
        termios saved{};
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        ok = static_cast<bool>(std::getline(std::cin, *password));
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (ok && !password->empty() && password->back() == '\r') password->pop_back();
    return ok;
}

// A password sign-on needs the key phrase to wrap the password with; without one
// the library would refuse it only after connecting, in words that blame the
// password.
bool keyPhraseConfigured() {
    char phrase[tvbase::kKeyPhraseAreaSize] = {};
    tvbase::readWrappingKeyPhrase(phrase, sizeof phrase);
    const bool found = phrase[0] != '\0';
    tvbase::platform::secureZero(phrase, sizeof phrase);
    return found;
}

std::string arrayText(const AddressArray& a) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += std::to_string(a.ipv4Octet[i]) + " ";
    for (int i = 0; i < 10; ++i)
        text += std::to_string(static_cast<uint32_t>(a.ipv6Value[i])) + (i < 9 ? " " : "");
    return text;
}

// The options every server command shares, bound to one set of variables (one
// subcommand is parsed per run).
struct ServerOptions {
    std::string host;
    std::string port;
    std::string user;
    bool passwordStdin = false;
    std::vector<CLI::App*> commands;
};

void addServerOptions(CLI::App* command, SessionOptions& session, ServerOptions& server,
                      bool signsOn) {
    command->add_option("--host", server.host,
                        "server: HOST, HOST:PORT, [IPv6]:PORT or a bare IPv6 address "
                        "(default $TVBASE_HOST, else the local machine)");
    command->add_option("--port", server.port,
                        "server port 1-65535 (default $TVBASE_PORT, else the ZOVIV service, "
                        "else 9367)");
    command
        ->add_option("--timeout", session.timeoutSeconds,
                     "seconds to wait for the server at each step, 0 for no limit (default "
                     "30); exit code 4 when exceeded")
        ->check(CLI::Range(0, 86400));
    command->add_flag("-v,--verbose", session.verbose,
                      "trace every request and answer head on standard error");
    command->add_flag("--json", session.json, "print one JSON document");
    command->add_option("--user", server.user, "user name (default $TVBASE_USER)");
    if (signsOn) {
        command->add_option("--extra-name", session.extraName, "second name sent with the sign-on");
        command->add_flag("--integrated", session.integrated,
                          "integrated sign-on through the plug-in");
        command->add_flag("--option", session.option, "set the sign-on option bit");
        command->add_flag("--password-stdin", server.passwordStdin,
                          "read the password from standard input");
    }
    server.commands.push_back(command);
}

// The numbers of an address record as the record can hold them: octets 0-255,
// groups 0-65535 (the mapped form's last four are octets again).
bool checkAddressNumbers(const std::vector<uint32_t>& numbers, std::string* error) {
    for (int i = 0; i < 4; ++i) {
        if (numbers[i] > 255) {
            *error = "octet " + std::to_string(i + 1) + " is " + std::to_string(numbers[i]) +
                     "; an IPv4 octet is 0 to 255";
            return false;
        }
    }
    const bool mapped = numbers[4] == 0 && numbers[5] == 0 && numbers[6] == 0 && numbers[7] == 0 &&
                        numbers[8] == 0 && numbers[9] == 0xFFFF;
    for (int i = 4; i < 14; ++i) {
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

// Subcommand names are checked before parsing, so that a mistyped one is named
// as such rather than reported as a stray argument or a missing command.
bool knownCommand(const CLI::App& app, int argc, char** argv, std::string* unknown) {
    const CLI::App* current = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') continue;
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
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tvbase: talk to a job-management server, and the library's local helpers"};
    app.set_version_flag("--version", std::string("tvbase ") + TVBASE_VERSION_STRING);
    app.require_subcommand(1);
    app.footer(
        "Environment:\n"
        "  TVBASE_HOST   default for --host (HOST or HOST:PORT)\n"
        "  TVBASE_PORT   default for --port\n"
        "  TVBASE_USER   default for --user\n"
        "  TVBASE_WRAPPING_KEY_PHRASE  the key phrase a password is wrapped with (else\n"
        "                WrappingKeyPhrase in zavirud.ini)\n"
        "  TVBASE_SERVICES_FILE  a services file for the ZOVIV port (replaced for the run\n"
        "                when a port is given)\n"
        "Exit codes: 0 success; 1 a call failed; 2 wrong usage or a missing setting;\n"
        "  3 a check or lookup answered no; 4 timed out.");

    SessionOptions session;
    ServerOptions server;
    struct Command {
        const char* name;
        const char* help;
        Operation operation;
    };
    const Command commands[] = {
        {"session", "connect, sign on, read environment and lists, log out", Operation::session},
        {"probe", "connect and read the server's protocol level (no sign-on)", Operation::probe},
        {"signon", "check a password: sign on, print the result, log out", Operation::signOn},
        {"env", "the server's environment", Operation::environment},
        {"hostdefs", "the host definition names", Operation::hostDefinitions},
        {"hostinfo", "the host information records", Operation::hostInformation},
        {"web", "the web server information", Operation::webServer},
        {"multi-host", "start multi-host processing", Operation::multiHost},
        {"logout", "sign on and log out", Operation::logout},
    };
    std::map<CLI::App*, Operation> operations;
    CLI::App* sessionCmd = nullptr;
    CLI::Option* sessionMulti = nullptr;
    for (const Command& c : commands) {
        CLI::App* command = app.add_subcommand(c.name, c.help);
        operations[command] = c.operation;
        addServerOptions(command, session, server, c.operation != Operation::probe);
        switch (c.operation) {
            case Operation::session:
                sessionCmd = command;
                sessionMulti =
                    command->add_option("--multi-host", session.multiHost,
                                        "start multi-host processing (name may be empty)");
                sessionMulti->expected(0, 1);
                command->add_option("--page", session.pageSize, "page size for the lists")
                    ->check(CLI::Range(1, 32767));
                break;
            case Operation::hostDefinitions:
                command->add_option("--page", session.pageSize, "page size for the list")
                    ->check(CLI::Range(1, 32767));
                break;
            case Operation::hostInformation:
                command->add_option("--group", session.group, "only the records of this group");
                command->add_option("--page", session.pageSize, "page size for the list")
                    ->check(CLI::Range(1, 32767));
                break;
            case Operation::multiHost:
                command->add_option("name", session.multiHost,
                                    "remembered name for the processing (default none)");
                break;
            default:
                break;
        }
    }

    bool json = false;
    std::string addressTextIn;
    auto* address = app.add_subcommand("address", "address text helpers");
    address->require_subcommand(1);
    auto* check = address->add_subcommand("check", "is the text an IPv4 or IPv6 address?");
    check->add_option("text", addressTextIn)->required();
    auto* toArray =
        address->add_subcommand("to-array", "text to the 14 numbers of the address record");
    toArray->add_option("text", addressTextIn)->required();
    std::vector<uint32_t> numbers;
    auto* toText =
        address->add_subcommand("to-text", "the 14 numbers (4 octets, 10 values) to text");
    toText->add_option("numbers", numbers)->required()->expected(14);
    for (CLI::App* sub : {check, toArray, toText})
        sub->add_flag("--json", json, "print one JSON document");

    std::string ipHost;
    int ipType = 0;
    auto* ip = app.add_subcommand("ip", "the address of a host, or of this machine");
    ip->add_option("host", ipHost, "host (default: this machine)");
    ip->add_option("--type", ipType, "0 any (IPv4 first), 1 first listed, 4 IPv4 only, 6 IPv6 only")
        ->check(CLI::IsMember(std::set<int>{0, 1, 4, 6}));
    ip->add_flag("--json", json, "print one JSON document");

    std::string inputText;
    int maxUtf8 = 0, mode = 0, item = 0;
    bool kana = false;
    auto* checkInput = app.add_subcommand(
        "check-input", "check input text (allowed characters, katakana, UTF-8 length)");
    checkInput->add_option("text", inputText)->required();
    checkInput->add_option("--max-utf8", maxUtf8, "longest allowed UTF-8 form (with --mode 3)");
    checkInput->add_option("--mode", mode, "3 switches on the UTF-8 length check");
    checkInput->add_option("--item", item, "13 (with --mode 3) also rejects two symbols");
    checkInput->add_flag("--kana", kana, "only reject half-width katakana");

    auto* edition = app.add_subcommand("edition", "the client edition from the registry");
    edition->add_flag("--json", json, "print one JSON document");

    DemoOptions demo;
    auto* demoCmd =
        app.add_subcommand("demo", "run a whole session against an embedded reference server");
    demoCmd->add_option("--config", demo.configPath,
                        "server configuration (default: the bundled sample)");
    demoCmd->add_flag("--json", demo.json, "print the session as JSON");

    if (std::string unknown; !knownCommand(app, argc, argv, &unknown)) {
        std::cerr << "tvbase: unknown command '" << unknown << "' (tvbase --help lists them)\n";
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    for (CLI::App* command : server.commands) {
        if (!command->parsed()) continue;
        session.operation = operations[command];
        if (command == sessionCmd) session.startMultiHost = sessionMulti->count() > 0;
        if (session.operation == Operation::multiHost) session.startMultiHost = true;
        std::string error;
        const auto given = [&](const char* name) { return command->get_option(name)->count() > 0; };
        if (!resolveTarget(given("--host") ? std::optional(server.host) : std::nullopt,
                           given("--port") ? std::optional(server.port) : std::nullopt,
                           &session.target, &error)) {
            std::cerr << "tvbase: " << error << "\n";
            return kExitUsage;
        }
        session.user = server.user;
        if (!given("--user")) {
            if (const char* env = std::getenv("TVBASE_USER")) session.user = env;
        }
        if (session.operation != Operation::probe && !session.integrated) {
            if (!keyPhraseConfigured()) {
                std::cerr << "tvbase: no wrapping key phrase is set ($TVBASE_WRAPPING_KEY_PHRASE, "
                             "or WrappingKeyPhrase in zavirud.ini); a password sign-on cannot "
                             "be sent without it\n";
                return kExitUsage;
            }
            if (!readPassword(server.passwordStdin, &session.password)) {
                std::cerr << "tvbase: no password given\n";
                return kExitUsage;
            }
        }
        PortRegistration registration;
        if (!registration.install(session.target, &error)) {
            std::cerr << "tvbase: " << error << "\n";
            return kExitFailed;
        }
        session.registration = &registration;
        return runSession(session, std::cout, std::cerr);
    }

    nlohmann::ordered_json doc;
    if (check->parsed() || toArray->parsed()) {
        AddressArray record{};
        const int kind = tvbase_isValidAddress(addressTextIn.c_str());
        const bool converted =
            check->parsed() || tvbase_convertStringAddressToArray(addressTextIn.c_str(), &record);
        const bool valid = kind != 0 && converted;
        doc["text"] = addressTextIn;
        doc["valid"] = valid;
        if (valid) doc["kind"] = kind == 1 ? "IPv6" : "IPv4";
        if (valid && toArray->parsed()) {
            doc["ipv4Octet"] = nlohmann::json::array();
            doc["ipv6Value"] = nlohmann::json::array();
            for (int i = 0; i < 4; ++i) doc["ipv4Octet"].push_back(record.ipv4Octet[i]);
            for (int i = 0; i < 10; ++i)
                doc["ipv6Value"].push_back(static_cast<uint32_t>(record.ipv6Value[i]));
        }
        if (json) std::cout << doc.dump(2) << "\n";
        if (!valid) {
            std::cerr << "tvbase: '" << addressTextIn << "' is not an IPv4 or IPv6 address\n";
            return kExitNo;
        }
        if (!json) {
            std::cout << (toArray->parsed() ? arrayText(record) : doc["kind"].get<std::string>())
                      << "\n";
        }
        return 0;
    }
    if (toText->parsed()) {
        std::string error;
        if (!checkAddressNumbers(numbers, &error)) {
            std::cerr << "tvbase: " << error << "\n";
            return kExitUsage;
        }
        AddressArray record{};
        for (int i = 0; i < 4; ++i) record.ipv4Octet[i] = static_cast<uint16_t>(numbers[i]);
        for (int i = 0; i < 10; ++i) record.ipv6Value[i] = numbers[4 + i];
        char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
        if (!tvbase_convertToStringIPAddress(&record, text)) {
            std::cerr << "tvbase: the numbers cannot be written as an address\n";
            return kExitNo;
        }
        if (json) {
            doc["text"] = text;
            std::cout << doc.dump(2) << "\n";
        } else {
            std::cout << text << "\n";
        }
        return 0;
    }
    if (ip->parsed()) {
        char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
        const int result =
            tvbase_getIPAddress(ipHost.empty() ? nullptr : ipHost.c_str(), ipType, text);
        const std::string shown = ipHost.empty() ? std::string("this machine") : ipHost;
        doc["host"] = ipHost;
        doc["type"] = ipType;
        doc["address"] = result == 0 && text[0] ? nlohmann::json(text) : nlohmann::json();
        if (result != 0) {
            doc["error"] = {{"code", result}, {"meaning", describeResultCode(result)}};
            if (json) std::cout << doc.dump(2) << "\n";
            std::cerr << "tvbase: lookup of " << shown << " failed: " << result << " ("
                      << describeResultCode(result) << ")\n";
            return resolverFoundNothing(result) ? kExitNo : kExitFailed;
        }
        if (json) std::cout << doc.dump(2) << "\n";
        if (!text[0]) {
            std::cerr << "tvbase: " << shown << " has no address of type " << ipType << "\n";
            return kExitNo;
        }
        if (!json) std::cout << text << "\n";
        return 0;
    }
    if (checkInput->parsed()) {
        const int result =
            kana ? tvbase_InputKANACheck(inputText.c_str())
                 : tvbase_InputCharCheck(inputText.c_str(), maxUtf8, static_cast<int16_t>(mode),
                                         static_cast<int16_t>(item));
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
    if (edition->parsed()) {
        int16_t value = 0;
        int32_t error = 0;
        if (!tvbase_GetVBClientEdition(&value, &error)) {
            if (json) {
                doc["error"] = {{"code", error}, {"meaning", describeResultCode(error)}};
                std::cout << doc.dump(2) << "\n";
            }
            std::cerr << "tvbase: edition unreadable: " << error << " ("
                      << describeResultCode(error) << ")\n";
            return kExitFailed;
        }
        if (json) {
            doc["edition"] = value;
            std::cout << doc.dump(2) << "\n";
        } else {
            std::cout << "edition " << value << "\n";
        }
        return 0;
    }
    if (demoCmd->parsed()) return runDemo(demo, std::cout);
    return kExitUsage;
}
