// tvbase: the command-line client.
//
// Exit codes: 0 success; 1 a library or server call failed (the result code and
// its meaning are printed); 2 wrong usage; 3 a check answered "no" (invalid
// address, rejected input).
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "demo.h"
#include "result_text.h"
#include "session.h"
#include "tvbase.h"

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
            std::cerr << "no terminal to ask for the password on; give it on standard input with "
                         "--password-stdin\n";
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

std::string arrayText(const AddressArray& a) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += std::to_string(a.ipv4Octet[i]) + " ";
    for (int i = 0; i < 10; ++i)
        text += std::to_string(static_cast<uint32_t>(a.ipv6Value[i])) + (i < 9 ? " " : "");
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tvbase: talk to a job-management server, and the library's local helpers"};
    app.require_subcommand(1);

    SessionOptions session;
    bool passwordStdin = false;
    auto* sessionCmd =
        app.add_subcommand("session", "connect, sign on, read environment and lists, log out");
    sessionCmd->add_option("--host", session.host, "server host (default: the local machine)");
    sessionCmd->add_option("--user", session.user, "user name");
    sessionCmd->add_option("--extra-name", session.extraName, "second name sent with the sign-on");
    sessionCmd->add_flag("--integrated", session.integrated,
                         "integrated sign-on through the plug-in");
    sessionCmd->add_flag("--option", session.option, "set the sign-on option bit");
    sessionCmd->add_flag("--password-stdin", passwordStdin,
                         "read the password from standard input");
    auto* multi = sessionCmd->add_option("--multi-host", session.multiHost,
                                         "start multi-host processing (name may be empty)");
    multi->expected(0, 1);
    sessionCmd->add_option("--page", session.pageSize, "page size for the lists")
        ->check(CLI::Range(1, 32767));
    sessionCmd->add_flag("--json", session.json, "print JSON");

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

    std::string ipHost;
    int ipType = 0;
    auto* ip = app.add_subcommand("ip", "the address of a host, or of this machine");
    ip->add_option("host", ipHost, "host (default: this machine)");
    ip->add_option("--type", ipType,
                   "0 any (IPv4 first), 1 first listed, 4 IPv4 only, 6 IPv6 only");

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

    app.add_subcommand("edition", "the client edition from the registry");

    DemoOptions demo;
    auto* demoCmd =
        app.add_subcommand("demo", "run a whole session against an embedded reference server");
    demoCmd->add_option("--config", demo.configPath,
                        "server configuration (default: the bundled sample)");
    demoCmd->add_flag("--json", demo.json, "print the session as JSON");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (sessionCmd->parsed()) {
        session.startMultiHost = multi->count() > 0;
        if (!session.integrated && !readPassword(passwordStdin, &session.password)) {
            std::cerr << "no password given\n";
            return 2;
        }
        return runSession(session, std::cout);
    }
    if (check->parsed()) {
        const int kind = tvbase_isValidAddress(addressTextIn.c_str());
        std::cout << (kind == 1 ? "IPv6" : kind == 2 ? "IPv4" : "invalid") << "\n";
        return kind ? 0 : 3;
    }
    if (toArray->parsed()) {
        AddressArray record{};
        if (!tvbase_convertStringAddressToArray(addressTextIn.c_str(), &record)) {
            std::cout << "invalid\n";
            return 3;
        }
        std::cout << arrayText(record) << "\n";
        return 0;
    }
    if (toText->parsed()) {
        AddressArray record{};
        for (int i = 0; i < 4; ++i) record.ipv4Octet[i] = static_cast<uint16_t>(numbers[i]);
        for (int i = 0; i < 10; ++i) record.ipv6Value[i] = numbers[4 + i];
        char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
        if (!tvbase_convertToStringIPAddress(&record, text)) {
            std::cout << "cannot be written as text\n";
            return 3;
        }
        std::cout << text << "\n";
        return 0;
    }
    if (ip->parsed()) {
        char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
        const int result =
            tvbase_getIPAddress(ipHost.empty() ? nullptr : ipHost.c_str(), ipType, text);
        if (result != 0) {
            std::cout << "lookup failed: " << result << " (" << describeResultCode(result) << ")\n";
            return 1;
        }
        std::cout << (text[0] ? text : "(no address of that kind)") << "\n";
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
        std::cout << (result == 0    ? "empty"
                      : result == -2 ? "rejected: UTF-8 form too long"
                                     : "rejected")
                  << "\n";
        return 3;
    }
    if (app.got_subcommand("edition")) {
        int16_t edition = 0;
        int32_t error = 0;
        if (!tvbase_GetVBClientEdition(&edition, &error)) {
            std::cout << "edition unreadable: " << error << " (" << describeResultCode(error)
                      << ")\n";
            return 1;
        }
        std::cout << "edition " << edition << "\n";
        return 0;
    }
    if (demoCmd->parsed()) return runDemo(demo, std::cout);
    return 2;
}
