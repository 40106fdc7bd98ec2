#include "signon/signon_answer.h"

#include <cstring>

#include "connection/framing.h"
#include "connection/wire.h"

namespace tvbase::signon {

namespace {

// Answer layouts: where the user name, extraName and the attribute byte lie.
constexpr int kLegacyNameField = 21;
constexpr int kLegacyExtraAt = 21;
constexpr int kLegacyExtraField = 65;
constexpr int kLegacyAttributeAt = 86;
constexpr int kExtendedNameField = 33;
constexpr int kExtendedExtraAt = 65;
constexpr int kExtendedExtraField = 65;
constexpr int kExtendedAttributeAt = 130;

// Copies the text of a field (at most width bytes, so it never runs into the next
// field) to the same place of the extended layout.
void moveText(std::span<const uint8_t> answer, size_t at, size_t width, uint8_t* to) {
    for (size_t i = 0; i < width; ++i) {
        const uint8_t byte = readU8(answer, at + i);
        if (byte == 0) return;
        to[i] = byte;
    }
}

}  // namespace

void decodeSignOnAnswer(std::span<const uint8_t> answer, bool answerExtended, int32_t level,
                        SignOnResult* result) {
    uint8_t extended[kAnswerSize] = {};
    if (answerExtended) {
        for (int i = 0; i < kAnswerSize; ++i) extended[i] = readU8(answer, i);
    } else {
        moveText(answer, 0, kLegacyNameField, extended);
        moveText(answer, kLegacyExtraAt, kLegacyExtraField, extended + kExtendedExtraAt);
        extended[kExtendedAttributeAt] = readU8(answer, kLegacyAttributeAt);
    }
    // The record's texts are read as NUL-terminated: a server that fills a field to
    // its last byte must not make the caller read past it.
    std::memcpy(result->userName, extended, kExtendedNameField - 1);
    result->userName[kExtendedNameField - 1] = '\0';
    std::memcpy(result->extraName, extended + kExtendedExtraAt, kExtendedExtraField - 1);
    result->extraName[kExtendedExtraField - 1] = '\0';
    result->signOnAttribute = extended[kExtendedAttributeAt];
    result->extendedLayout = layoutForLevel(level) == HeadLayout::extended ? 1 : 0;
}

}  // namespace tvbase::signon
