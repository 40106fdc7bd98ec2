#include "api_input.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "tvbase_door.h"

namespace tvbase::web {
namespace {

using nlohmann::json;

// The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and fail
// the first test. Refusing zero bytes also means that c_str() later gives the whole text.
bool printableText(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

void wipeStrings(json& doc);

// Well-formed UTF-8 (no overlong form, surrogate or code point past U+10FFFF)
// without a C0 or C1 control character or DEL.
bool printableUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        uint32_t point = 0;
        if (c < 0x80) {
            point = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, point = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        const bool overlong = (more == 2 && point < 0x800) || (more == 3 && point < 0x10000);
        if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
        i += more + 1;
    }
    return true;
}

// Parses without exceptions; an object or nothing. What a refused document
// held is wiped before it is dropped: it may be a password.
bool parseObject(std::string_view body, json* out, std::string* error) {
    if (body.size() > kMaxJsonBody) {
        *error = "the request body is larger than " + std::to_string(kMaxJsonBody) + " bytes";
        return false;
    }
    // The parser takes a NUL byte for the end of the text and would read
    // "{...}\0junk" as the object alone: a body is one document and nothing more.
    if (body.find('\0') != std::string_view::npos) {
        *error = "the request body holds a NUL byte";
        return false;
    }
    // A key given twice would have the last one win where another reader may
    // take the first: refused.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty()) {
            if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    *out = json::parse(body.begin(), body.end(), noteKeys, false);
    if (duplicate || out->is_discarded() || !out->is_object()) {
        *error = duplicate ? "the request body names a key twice"
                           : "the request body must be a JSON object";
        if (out->is_structured()) wipeStrings(*out);
        *out = json();
        return false;
    }
    return true;
}

// The strings of a parsed document that may hold the password are wiped where
// they live before the document is destroyed.
void wipeStrings(json& doc) {
    for (auto& item : doc.items()) {
        json& value = item.value();
        if (value.is_string()) {
            auto& text = value.get_ref<std::string&>();
            door::wipe(text.data(), text.size());
        } else if (value.is_structured()) {
            wipeStrings(value);
        }
    }
}

bool textField(const json& doc, const char* key, size_t maxLength, bool required,
               std::string* out, std::string* error) {
    const auto it = doc.find(key);
    if (it == doc.end()) {
        // An absent optional field leaves *out as the caller set it.
        if (!required) return true;
        *error = std::string("\"") + key + "\" is missing";
        return false;
    }
    if (!it->is_string()) {
        *error = std::string("\"") + key + "\" must be a text";
        return false;
    }
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > maxLength) {
        *error = std::string("\"") + key + "\" is longer than " + std::to_string(maxLength) +
                 " bytes";
        return false;
    }
    if (!printableText(text)) {
        *error = std::string("\"") + key + "\" holds a control character";
        return false;
    }
    *out = text;
    return true;
}

}  // namespace

SignOnInput::~SignOnInput() {
    door::wipe(password.data(), password.size());
}

bool parseSignOnBody(std::string_view body, SignOnInput* out, std::string* error) {
    json doc;
    if (!parseObject(body, &doc, error)) return false;
    bool ok = textField(doc, "host", kMaxHostLength, true, &out->host, error) &&
              textField(doc, "user", kMaxUserLength, true, &out->user, error) &&
              textField(doc, "password", kMaxPasswordLength, true, &out->password, error);
    if (ok && out->user.empty()) {
        *error = "\"user\" is empty";
        ok = false;
    }
    if (ok) {
        const auto it = doc.find("port");
        if (it == doc.end() || !it->is_number_integer() || it->get<int64_t>() < 1 ||
            it->get<int64_t>() > 65535) {
            *error = "\"port\" must be a number from 1 to 65535";
            ok = false;
        } else {
            out->port = static_cast<uint16_t>(it->get<int64_t>());
        }
    }
    wipeStrings(doc);
    if (!ok) door::wipe(out->password.data(), out->password.size());
    return ok;
}

bool parseMultiHostBody(std::string_view body, std::string* name, std::string* error) {
    json doc;
    if (!parseObject(body, &doc, error)) return false;
    // So that {} gives an empty name whatever the caller passed in.
    name->clear();
    if (!textField(doc, "name", kMaxNameLength, false, name, error)) return false;
    return true;
}

bool validName(std::string_view name, std::string* error) {
    if (name.size() > kMaxNameLength) {
        *error = "the name is longer than " + std::to_string(kMaxNameLength) + " bytes";
        return false;
    }
    if (!printableText(name)) {
        *error = "the name holds a control character";
        return false;
    }
    return true;
}

bool parseStateWord(std::string_view text, int* code, std::string* word, std::string* error) {
    const size_t equals = text.find('=');
    const std::string_view number = text.substr(0, equals);
    if (equals == std::string_view::npos || number.size() != 1 || number[0] < '0' ||
        number[0] > '2') {
        *error = "give CODE=WORD, CODE 0, 1 or 2";
        return false;
    }
    const std::string_view value = text.substr(equals + 1);
    if (value.empty() || value.size() > kMaxStateWordLength) {
        *error = "the word must be 1 to " + std::to_string(kMaxStateWordLength) + " bytes";
        return false;
    }
    if (!printableUtf8(value)) {
        *error = "the word must be UTF-8 without control characters";
        return false;
    }
    *code = number[0] - '0';
    word->assign(value);
    return true;
}

bool parseServerId(std::string_view text, int* id) {
    if (text.empty() || text.size() > 9 || text[0] == '0') return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *id = value;
    return true;
}

std::string cookieValue(std::string_view header, std::string_view name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view pair = header.substr(pos, end - pos);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        const size_t eq = pair.find('=');
        // The whole name must match, and the first match wins. In "a=1; b=2" the second piece is "
        // b=2", trimmed to "b=2", which gives 2 for b.
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
        pos = end + 1;
    }
    return {};
}

bool wellFormedToken(std::string_view token) {
    if (token.size() != 64) return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool sameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length; leaving at the first mismatch would let the
    // time taken tell how many leading characters were right.
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tvbase::web
