// A request as the console's handlers see it and the answer they fill in: the
// front parses the bytes and writes the answer, the handlers never see either.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvbase::web {

struct Request {
    std::string method;  // as sent: "GET", "POST", ...
    std::string path;    // the target without its query, percent-decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::multimap<std::string, std::string> params;            // the query's
    std::string body;
    std::string remote_addr;

    bool has_header(std::string_view name) const;
    // The first value of a header (names compare without case), "" for none.
    std::string get_header_value(std::string_view name) const;
    std::string get_param_value(const std::string& name) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType;

    // Replaces a header of the name (names compare without case).
    void set_header(const std::string& name, const std::string& value);
    void set_content(std::string text, std::string type) {
        body = std::move(text);
        contentType = std::move(type);
    }
};

// Splits a request target into its path and query parameters, each
// percent-decoded (a '+' in the query is a space); false for an escape that is
// not two hex digits or a decoded NUL, which no name of the console holds.
bool parseTarget(std::string_view target, std::string* path,
                 std::multimap<std::string, std::string>* params);

bool sameName(std::string_view a, std::string_view b);

}  // namespace tvbase::web
