#include "result_text.h"

#include "connection/result_codes.h"
#include "platform/winsock_numbers.h"

namespace tvbase::cli {

namespace {

// The resolver's answers travel as Windows Sockets numbers on both builds (the
// address lookup hands them on as they are); on Linux they stand for the
// getaddrinfo errors the seam translated, so they are said in the resolver's
// terms rather than as bare Winsock numbers.
const char* resolverText(int32_t code) {
    switch (code) {
        case wsa::kWsaHostNotFound:
            return "host not found: the resolver knows no such name";
        case wsa::kWsaTryAgain:
            return "the name server did not answer; try again later";
        case wsa::kWsaNoRecovery:
            return "the resolver failed and cannot recover";
        case wsa::kWsaNoData:
            return "the name is known but has no address";
        default:
            return nullptr;
    }
}

}  // namespace

std::string describeResultCode(int32_t code) {
    if (const ResultCodeRow* row = findResultCode(code)) return std::string(row->meaning);
    // Codes that reach callers by rule rather than by a row of the table.
    if (const char* text = resolverText(code)) return text;
    if (code >= 10000 && code < 12000) return "Windows Sockets error " + std::to_string(code);
    if (code < -2 && code > -1000)
        return "the integrated sign-on plug-in failed (result " + std::to_string(code + 2) + ")";
    return "the server refused the request (status " + std::to_string(code) + ")";
}

bool isServerRefusal(int32_t code) {
    if (const ResultCodeRow* row = findResultCode(code)) {
        return row->status != 0 || code == rc::kEditionUnreadable;  // -1 is also a status
    }
    return code != 0 && !(code >= 10000 && code < 12000) && !(code < -2 && code > -1000);
}

bool resolverFoundNothing(int32_t code) {
    return code == wsa::kWsaHostNotFound || code == wsa::kWsaNoData;
}

}  // namespace tvbase::cli
