// The table of result codes against its two copies outside the code: the API
// reference's table (docs/api.md) and the JSON that tvbase-result-codes prints for
// the bindings; and the connect's facts as the same program prints them with
// --connection.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/result_codes.h"

namespace tvbase {
namespace {

// The API reference's row for a table row: "| code | `name` | from | meaning |".
std::string readmeLine(const ResultCodeRow& row) {
    std::string from;
    if (row.winsock[0] != 0) {
        from = "Winsock ";
        for (size_t i = 0; i < row.winsock.size() && row.winsock[i] != 0; ++i)
            from += (i > 0 ? ", " : "") + std::to_string(row.winsock[i]);
        if (!row.onlyForCall.empty()) from += " from \"" + std::string(row.onlyForCall) + "\"";
    } else if (row.status != 0) {
        from = "status " + std::to_string(row.status);
    }
    return "| " + std::to_string(row.code) + " | `" + std::string(row.name) + "` | " + from +
           " | " + std::string(row.meaning) + " |";
}

// The rows of the API reference's result code table: lines of the section that start
// with a number in the first cell.
std::vector<std::string> readmeCodeRows(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> rows;
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Result codes";
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        const char* first = line.c_str() + 2;
        if (*first == '-') ++first;
        if (*first >= '0' && *first <= '9') rows.push_back(line);
    }
    return rows;
}

TEST(ResultCodeTable, ReadmeTableMatchesRowForRow) {
    const std::vector<std::string> readme = readmeCodeRows(TVBASE_API_REFERENCE);
    ASSERT_FALSE(readme.empty()) << "no result code table found in " << TVBASE_API_REFERENCE;
    std::vector<std::string> table;
    for (const ResultCodeRow& row : kResultCodes) table.push_back(readmeLine(row));
    for (size_t i = 0; i < std::max(readme.size(), table.size()); ++i) {
        EXPECT_EQ(i < readme.size() ? readme[i] : "(missing)",
                  i < table.size() ? table[i] : "(not in the table)")
            << "api.md row " << i + 1;
    }
}

// What tvbase-result-codes prints with arguments, parsed; null when it fails.
nlohmann::json printedBy(const std::string& arguments) {
    const std::string command = std::string(TVBASE_RESULT_CODES_PATH) + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return nullptr;
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    if (pclose(pipe) != 0) return nullptr;
    return nlohmann::json::parse(output, nullptr, false);
}

TEST(ResultCodeTable, JsonHasOneObjectPerMappedNumberInTableOrder) {
    ASSERT_FALSE(std::string(TVBASE_RESULT_CODES_PATH).empty()) << "tvbase-result-codes not built";
    const nlohmann::json printed = printedBy("");
    ASSERT_TRUE(printed.is_array());

    nlohmann::json expected = nlohmann::json::array();
    for (const ResultCodeRow& row : kResultCodes) {
        auto object = [&](int winsock) {
            return nlohmann::json{
                {"code", row.code},
                {"name", row.name},
                {"meaning", row.meaning},
                {"winsock", winsock != 0 ? nlohmann::json(winsock) : nullptr},
                {"status", row.status != 0 ? nlohmann::json(row.status) : nullptr},
                {"call", row.onlyForCall.empty() ? nullptr : nlohmann::json(row.onlyForCall)}};
        };
        if (row.winsock[0] == 0) expected.push_back(object(0));
        for (int number : row.winsock)
            if (number != 0) expected.push_back(object(number));
    }
    ASSERT_EQ(printed.size(), expected.size());
    for (size_t i = 0; i < printed.size(); ++i)
        EXPECT_EQ(printed[i], expected[i]) << "object " << i;
    // Spot checks written out, so that a printer and a test that agree on a
    // wrong reading still fail.
    const auto find = [&](int code, int winsock) {
        for (const auto& o : printed)
            if (o["code"] == code &&
                (winsock == 0 ? o["winsock"].is_null() : o["winsock"] == winsock))
                return o;
        return nlohmann::json();
    };
    EXPECT_EQ(find(1122, 10053)["name"], "kConnectionReset");
    EXPECT_EQ(find(1122, 10054)["name"], "kConnectionReset");
    EXPECT_EQ(find(1130, 10022)["call"], "startup");
    EXPECT_EQ(find(3005, 0)["status"], 5);
    EXPECT_EQ(find(-37, 0)["name"], "kNullArgument");
    EXPECT_TRUE(find(-37, 0)["status"].is_null());
}

TEST(ConnectionFacts, JsonIsTheConnectsConstants) {
    ASSERT_FALSE(std::string(TVBASE_RESULT_CODES_PATH).empty()) << "tvbase-result-codes not built";
    const nlohmann::json printed = printedBy(" --connection");
    ASSERT_TRUE(printed.is_object());
    nlohmann::json renamed = nlohmann::json::array();
    for (const LevelRename& rename : kRenamedLevels)
        renamed.push_back({{"answered", rename.answered}, {"spoken", rename.spoken}});
    const nlohmann::json expected = {{"default_port", kDefaultPort},
                                     {"service_name", kServiceName},
                                     {"client_level", kClientLevel},
                                     {"old_server_level", kOldServerLevel},
                                     {"old_server_code", rc::kOldServer},
                                     {"old_server_user_name_limit", kOldServerUserNameLimit},
                                     {"old_server_long_user_name_code", rc::kOldServerLongUserName},
                                     {"renamed_levels", renamed}};
    EXPECT_EQ(printed, expected);
    // Written out, so that a printer and a test that agree on a wrong reading
    // still fail.
    EXPECT_EQ(printed["renamed_levels"][2], (nlohmann::json{{"answered", 146}, {"spoken", 136}}));
    EXPECT_EQ(printed["old_server_code"], 3005);
    EXPECT_EQ(printed["old_server_long_user_name_code"], -18);
}

TEST(ConnectionFacts, AnyOtherArgumentIsAUsageError) {
    ASSERT_FALSE(std::string(TVBASE_RESULT_CODES_PATH).empty()) << "tvbase-result-codes not built";
    for (const char* arguments : {" --connections", " --connection extra", " -"}) {
        const std::string command =
            std::string(TVBASE_RESULT_CODES_PATH) + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << arguments;
        EXPECT_EQ(WEXITSTATUS(status), 2) << arguments;
    }
}

}  // namespace
}  // namespace tvbase
