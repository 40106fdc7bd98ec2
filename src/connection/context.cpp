/*
 * Turns socket errors and server statuses into the context's resultCode, and copies text into
 * fixed fields whole or not at all.
 */
#include "connection/context.h"

#include <cstring>

#include "connection/result_codes.h"

namespace tvbase {

void mapServerStatus(ConnectionContext& context, int16_t status) {
    context.resultCode = codeForServerStatus(status);
}

void mapSocketError(ConnectionContext& context, int errorNumber) {
    // Read within the field, terminated or not.
    const std::string_view call(context.failedCall,
                                strnlen(context.failedCall, sizeof context.failedCall));
    context.resultCode = codeForSocketError(call, errorNumber);
}

void recordSocketFailure(ConnectionContext& context, const char* label, int errorNumber) {
    // Clears the old label and also ends the new one, whose NUL is not copied.
    std::memset(context.failedCall, 0, sizeof context.failedCall);
    std::memcpy(context.failedCall, label, std::strlen(label));
    // The label must be stored first, as the mapping reads it back.
    mapSocketError(context, errorNumber);
}

bool copyText(char* field, int capacity, const char* text) {
    // Capacity 4 takes "abc" but refuses "abcd", whose NUL has no room.
    const size_t length = strnlen(text, static_cast<size_t>(capacity));
    if (length >= static_cast<size_t>(capacity)) return false;
    std::memcpy(field, text, length + 1);
    return true;
}

}  // namespace tvbase
