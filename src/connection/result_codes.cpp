/*
 * Finds codes by scanning kResultCodes from the top, by code, Winsock number or server status. A
 * number or status without a row comes back as a bare value instead of a table code. The build
 * stops if two rows repeat a code, a name or a status.
 */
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
