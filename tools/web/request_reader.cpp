#include "request_reader.h"

namespace tvbase::web {

namespace http = boost::beast::http;

void limitParser(RequestParser& parser) {
    parser.header_limit(kMaxHeadBytes);
    parser.body_limit(kMaxBodyBytes);
}

int parseFailureStatus(const boost::beast::error_code& ec) {
    if (ec == http::error::header_limit) return 431;
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
    return 400;
}

int headRefusal(const RequestParser::value_type& head) {
    size_t fields = 0, hosts = 0, lengths = 0, codings = 0;
    for (const auto& field : head) {
        ++fields;
        switch (field.name()) {
            case http::field::host:
                ++hosts;
                break;
            case http::field::content_length:
                ++lengths;
                break;
            case http::field::transfer_encoding:
                ++codings;
                break;
            default:
                break;
        }
    }
    if (fields + 1 > kMaxHeadLines) return 431;
    if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return 400;
    if (lengths > 1 || (lengths > 0 && codings > 0)) return 400;
    if (codings > 0) {
        // Only "chunked", once: any other coding would leave the body's end to a
        // guess that a proxy in front may make differently.
        if (codings > 1) return 400;
        const auto coding = head[http::field::transfer_encoding];
        if (!(coding.size() == 7 && boost::beast::iequals(coding, "chunked"))) return 400;
    }
    return 0;
}

std::optional<Request> toRequest(RequestParser::value_type& message, std::string remoteAddress) {
    Request req;
    const auto target = message.target();
    if (!parseTarget(std::string_view(target.data(), target.size()), &req.path, &req.params))
        return std::nullopt;
    const auto method = message.method_string();
    req.method.assign(method.data(), method.size());
    for (const auto& field : message) {
        const auto name = field.name_string();
        const auto value = field.value();
        req.headers.emplace_back(std::string(name.data(), name.size()),
                                 std::string(value.data(), value.size()));
    }
    req.body = std::move(message.body());
    req.remote_addr = std::move(remoteAddress);
    return req;
}

}  // namespace tvbase::web
