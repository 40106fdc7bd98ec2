#include "result_text.h"

#include "connection/result_codes.h"

namespace tvbase::cli {

std::string describeResultCode(int32_t code) {
    if (const ResultCodeRow* row = findResultCode(code)) return std::string(row->meaning);
    // Codes that reach callers by rule rather than by a row of the table.
    if (code >= 10000 && code < 12000) return "Windows Sockets error " + std::to_string(code);
    if (code < -2 && code > -1000)
        return "the integrated sign-on plug-in failed (result " + std::to_string(code + 2) + ")";
    return "the server refused the request (status " + std::to_string(code) + ")";
}

}  // namespace tvbase::cli
