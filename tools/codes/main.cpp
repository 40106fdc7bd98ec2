// tvbase-result-codes: prints the table of result codes as JSON, for the code
// generators of the bindings and anyone scripting against the library; with
// --connection, what the library's connect knows of servers instead.
//
// Output without an argument, on standard output, one JSON array, in the
// table's order:
//   [{"code": 1122, "name": "kConnectionReset",
//     "meaning": "connection reset or aborted by the peer",
//     "winsock": 10053, "status": null, "call": null}, ...]
//   code     the result code (a signed 32-bit integer)
//   name     the constant's name in tvbase::rc ("k" followed by CamelCase)
//   meaning  one line of text, as the command-line client prints it
//   winsock  the Winsock error number mapped to this code, or null
//   status   the server status mapped to this code (code = 3000 + status), or null
//   call     the failed-call label the Winsock number maps here for ("startup"),
//            or null when it maps here whatever the call
// A code that several Winsock numbers map to appears once for each number, with
// the same name and meaning; a code nothing maps to appears once, with winsock
// and status null. Codes outside the table arrive by rule: a server status or a
// Winsock number without a row stands as itself (signed 16-bit), a plug-in
// result r as r - 2.
//
// Output with --connection, one JSON object:
//   {"default_port": 9367, "service_name": "ZOVIV", "client_level": 206,
//    "old_server_level": 126, "old_server_code": 3005,
//    "old_server_user_name_limit": 20, "old_server_long_user_name_code": -18,
//    "renamed_levels": [{"answered": 140, "spoken": 130}, ...]}
//   default_port     the port connected to when the service is not registered
//   service_name     the service whose registered port is connected to
//   client_level     the level the probe asks at; an answer above it reads as it
//   renamed_levels   probe answers that read as another level
//   old_server_code  the probe's failure that means a server too old for it,
//                    taken to speak old_server_level and to take user names of
//                    at most old_server_user_name_limit characters; a longer
//                    one fails the connect with old_server_long_user_name_code
//
// Exit status 0; any other argument is a usage error (2).
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tvbase_door.h"

namespace {

nlohmann::ordered_json rowObject(const tvbase::door::ResultCodeEntry& row, int winsock) {
    nlohmann::ordered_json object;
    object["code"] = row.code;
    object["name"] = std::string(row.name);
    object["meaning"] = std::string(row.meaning);
    object["winsock"] =
        winsock != 0 ? nlohmann::ordered_json(winsock) : nlohmann::ordered_json(nullptr);
    object["status"] =
        row.status != 0 ? nlohmann::ordered_json(row.status) : nlohmann::ordered_json(nullptr);
    object["call"] = row.onlyForCall.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(std::string(row.onlyForCall));
    return object;
}

nlohmann::ordered_json connectionObject() {
    const tvbase::door::ConnectionFacts facts = tvbase::door::connectionFacts();
    nlohmann::ordered_json object;
    object["default_port"] = facts.defaultPort;
    object["service_name"] = std::string(facts.serviceName);
    object["client_level"] = facts.clientLevel;
    object["old_server_level"] = facts.oldServerLevel;
    object["old_server_code"] = facts.oldServerCode;
    object["old_server_user_name_limit"] = facts.oldServerUserNameLimit;
    object["old_server_long_user_name_code"] = facts.oldServerLongUserNameCode;
    nlohmann::ordered_json renamed = nlohmann::ordered_json::array();
    for (size_t i = 0; i < facts.renamedLevelCount; ++i) {
        nlohmann::ordered_json pair;
        pair["answered"] = facts.renamedLevels[i].answered;
        pair["spoken"] = facts.renamedLevels[i].spoken;
        renamed.push_back(pair);
    }
    object["renamed_levels"] = renamed;
    return object;
}

}  // namespace

int main(int argc, char** argv) {
    const bool connection = argc == 2 && std::string_view(argv[1]) == "--connection";
    if (argc > 2 || (argc == 2 && !connection)) {
        std::cerr << "usage: " << argv[0] << " [--connection]\n"
                  << "(prints the table of result codes as JSON; with --connection, what the\n"
                  << "library's connect knows of servers)\n";
        return 2;
    }
    if (connection) {
        std::cout << connectionObject().dump(2) << "\n";
        return 0;
    }
    nlohmann::ordered_json table = nlohmann::ordered_json::array();
    for (size_t i = 0; i < tvbase::door::resultCodeCount(); ++i) {
        const tvbase::door::ResultCodeEntry row = tvbase::door::resultCodeAt(i);
        if (row.winsock[0] == 0) {
            table.push_back(rowObject(row, 0));
            continue;
        }
        for (int number : row.winsock)
            if (number != 0) table.push_back(rowObject(row, number));
    }
    std::cout << table.dump(2) << "\n";
    return 0;
}
