// tvbase-result-codes: prints the table of result codes as JSON, for the code
// generators of the bindings and anyone scripting against the library.
//
// Output, on standard output, one JSON array, in the table's order:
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
// result r as r - 2. Exit status 0; any argument is a usage error (2).
#include <iostream>
#include <nlohmann/json.hpp>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::cerr << "usage: " << argv[0] << "\n(prints the table of result codes as JSON)\n";
        return 2;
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
