// The sign-on answer, decoded without I/O: the 256 bytes that the password
// exchange or the plug-in leaves, into the caller's SignOnResult.
//
// Legacy layout (levels below 130): userName 0 (21 bytes), extraName 21 (65),
// attribute 86. Extended layout: userName 0 (33 bytes), extraName 65 (65),
// attribute 130. A byte beyond the span reads 0.
#pragma once

#include <cstdint>
#include <span>

#include "tvbase.h"

namespace tvbase::signon {

inline constexpr int kAnswerSize = 256;

// Writes userName, extraName (each ending within its field whatever the server
// sent), signOnAttribute and extendedLayout (1 when level, read as unsigned, is
// 130 or more); the rest of the record is not touched.
void decodeSignOnAnswer(std::span<const uint8_t> answer, bool answerExtended, int32_t level,
                        SignOnResult* result);

}  // namespace tvbase::signon
