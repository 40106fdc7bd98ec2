// Reading one request with the console's limits, over Boost.Beast's parser: the
// front feeds it from a connection, the fuzz harness from memory. The parser
// bounds the head's bytes and the body's, and refuses a Content-Length over the
// body's limit as soon as the head is in, before any of the body is read; the
// checks the parser leaves to us (the number of head lines, Host, the framing
// headers that would let a second request hide in a first one's body) are in
// headRefusal.
#pragma once

#include <boost/beast/http.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "http_message.h"

namespace tvbase::web {

inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxHeadLines = 64;  // the request line and 63 headers
inline constexpr size_t kMaxBodyBytes = 16 * 1024;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser with the limits set, for one request.
void limitParser(RequestParser& parser);

// The status a failure of the parser is answered with: 431 for a head over its
// limit, 413 for a body over its own, else 400.
int parseFailureStatus(const boost::beast::error_code& ec);

// After the head: 0 when it may be served, else the status that refuses it
// (the connection is then closed). A head of too many lines is 431; no Host or
// two, Content-Length beside Transfer-Encoding, two lengths, or a transfer
// coding other than chunked alone are 400, as RFC 9112 asks.
int headRefusal(const RequestParser::value_type& head);

// The parsed request as the handlers see it; nullopt when its target does not
// decode (the request is then refused with 400).
std::optional<Request> toRequest(RequestParser::value_type& message, std::string remoteAddress);

}  // namespace tvbase::web
