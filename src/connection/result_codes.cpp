#include "connection/result_codes.h"

namespace tvbase {
namespace {

// The table's own rules, checked when the library is built: each code and each
// name once, each Winsock number once (per call condition), and each server
// status row's code 3000 + status.
consteval bool tableIsConsistent() {
    constexpr auto count = sizeof kResultCodes / sizeof kResultCodes[0];
    for (size_t i = 0; i < count; ++i) {
        const ResultCodeRow& row = kResultCodes[i];
        if (row.name.empty() || row.meaning.empty()) return false;
        if (row.status != 0 && row.code != rc::kServerStatusBase + row.status) return false;
        // A row is mapped from a status or from Winsock numbers, not both.
        if (row.status != 0 && row.winsock[0] != 0) return false;
        for (size_t j = i + 1; j < count; ++j) {
            const ResultCodeRow& other = kResultCodes[j];
            if (row.code == other.code || row.name == other.name) return false;
            if (row.status != 0 && row.status == other.status) return false;
            // Rows with different call conditions may share a number; the lookup then takes the
            // first that applies.
            if (row.onlyForCall != other.onlyForCall) continue;
            for (int number : row.winsock)
                for (int otherNumber : other.winsock)
                    if (number != 0 && number == otherNumber) return false;
        }
    }
    return true;
}
static_assert(tableIsConsistent(), "the result code table repeats or contradicts itself");

}  // namespace

const ResultCodeRow* findResultCode(int32_t code) {
    for (const ResultCodeRow& row : kResultCodes)
        if (row.code == code) return &row;
    return nullptr;
}

int32_t codeForSocketError(std::string_view call, int error) {
    if (error != 0) {
        for (const ResultCodeRow& row : kResultCodes) {
            // WSAEINVAL gives 1130 while call is "startup"; for "connect" that row is passed over.
            if (!row.onlyForCall.empty() && row.onlyForCall != call) continue;
            for (int number : row.winsock)
                if (number == error) return row.code;
        }
    }
    // Keeps the low 16 bits, read as signed: 10022 stays 10022, 40000 would become -25536.
    return static_cast<int16_t>(error);
}

int32_t codeForServerStatus(int16_t status) {
    if (status != 0) {
        for (const ResultCodeRow& row : kResultCodes)
            if (row.status == status) return row.code;
    }
    // Status 5 has already returned 3005; status 21 has no row and stays 21.
    return status;
}

}  // namespace tvbase

namespace tvbase {
namespace {

bool isBareWinsockNumber(int32_t code) {
    return code >= 10000 && code < 12000;
}
bool isPluginResult(int32_t code) {
    return code < -2 && code > -1000;
}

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
    if (const char* text = resolverText(code)) return text;
    if (isBareWinsockNumber(code)) return "Windows Sockets error " + std::to_string(code);
    if (isPluginResult(code))
        return "the integrated sign-on plug-in failed (result " + std::to_string(code + 2) + ")";
    return "the server refused the request (status " + std::to_string(code) + ")";
}

ResultCodeFamily resultCodeFamily(int32_t code) {
    if (code == rc::kNone) return ResultCodeFamily::none;
    if (const ResultCodeRow* row = findResultCode(code)) {
        // -1 is a status too, though the table gives it no status of its own.
        if (row->status != 0 || code == rc::kEditionUnreadable) return ResultCodeFamily::server;
        if (code > 1100 && code < 1200) return ResultCodeFamily::socket;
        return ResultCodeFamily::library;
    }
    if (isBareWinsockNumber(code)) return ResultCodeFamily::winsock;
    if (isPluginResult(code)) return ResultCodeFamily::plugin;
    return ResultCodeFamily::server;
}

bool resolverFoundNothing(int32_t code) {
    return code == wsa::kWsaHostNotFound || code == wsa::kWsaNoData;
}

}  // namespace tvbase
