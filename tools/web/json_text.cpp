#include "json_text.h"

#include <charconv>

namespace tvbase::web {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence that starts text[at] with a
// byte of 0x80 or more, or 0 when there is none; *skip is then how many bytes
// the one U+FFFD stands for: the lead and the continuation bytes that were
// still possible, so that the byte that broke the sequence starts the next one.
size_t sequenceLength(std::string_view text, size_t at, size_t* skip) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;   // no overlong form
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        *skip = 1;  // a continuation byte, C0, C1 or F5 and above
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (at + k >= text.size()) {
            *skip = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(text[at + k]);
        const bool fits = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
        if (!fits) {
            *skip = k;
            return 0;
        }
    }
    return need + 1;
}

// The escape of an ASCII byte, or nullptr for one written as it is.
const char* shortEscape(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: return nullptr;
    }
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t i = 0;
    while (i < text.size()) {
        // A run of bytes that need nothing, appended at once.
        size_t plain = i;
        while (plain < text.size()) {
            const auto c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++plain;
        }
        out.append(text.data() + i, plain - i);
        i = plain;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (const char* escape = shortEscape(c)) {
                out += escape;
            } else {
                const char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(unicode, sizeof unicode);
            }
            ++i;
            continue;
        }
        size_t skip = 0;
        if (const size_t length = sequenceLength(text, i, &skip); length != 0) {
            out.append(text.data() + i, length);
            i += length;
        } else {
            out.append(kReplacement, 3);
            i += skip;
        }
    }
}

void JsonText::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (first_.empty()) return;
    if (first_.back())
        first_.back() = false;
    else
        out_.push_back(',');
}

void JsonText::open(char bracket) {
    separate();
    out_.push_back(bracket);
    first_.push_back(true);
}

void JsonText::close(char bracket) {
    out_.push_back(bracket);
    if (!first_.empty()) first_.pop_back();
}

void JsonText::key(std::string_view name) {
    separate();
    out_.push_back('"');
    appendEscaped(out_, name);
    out_ += "\":";
    afterKey_ = true;
}

void JsonText::string(std::string_view text) {
    separate();
    out_.push_back('"');
    appendEscaped(out_, text);
    out_.push_back('"');
}

void JsonText::number(int64_t value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void JsonText::number(uint64_t value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void JsonText::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void JsonText::null() {
    separate();
    out_ += "null";
}

}  // namespace tvbase::web
