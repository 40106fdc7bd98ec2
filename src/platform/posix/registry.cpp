// POSIX backend: HKEY_LOCAL_MACHINE as a text file in the .reg format.
//
// The file is $TVBASE_REGISTRY_FILE, else /etc/tvbase/registry.reg, and is read
// at every query. It starts with the line "REGEDIT4"; sections name keys,
// "[HKEY_LOCAL_MACHINE\SOFTWARE\...]", and hold value lines:
//   "name"=dword:0000000a     four bytes, little-endian
//   "name"=hex:01,02          the bytes (also hex(N): with a type number)
//   "name"="text"             the text and its NUL (\\ and \" escaped)
//   "name"=-                  removes the value; "@" names the default value
// Long lines continue after a trailing backslash; ';' starts a comment line.
// As in the Windows registry, key paths and value names compare without regard
// to letter case, a key exists when any section names it or a key below it, and
// a later definition of a value replaces an earlier one.
#include "platform/registry.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvbase::platform {
namespace {

constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorMoreData = 234;
constexpr const char* kRootName = "HKEY_LOCAL_MACHINE";

// Reads one logical line (continuations joined, line end stripped) into a
// malloc'd buffer; false at the end of the file or when memory runs out.
bool readLogicalLine(FILE* file, char** line, size_t* capacity) {
    size_t used = 0;
    bool any = false;
    char* piece = nullptr;
    size_t pieceCapacity = 0;
    ssize_t got;
    while ((got = ::getline(&piece, &pieceCapacity, file)) >= 0) {
        any = true;
        size_t length = static_cast<size_t>(got);
        while (length > 0 && (piece[length - 1] == '\n' || piece[length - 1] == '\r')) --length;
        const bool continues = length > 0 && piece[length - 1] == '\\';
        if (continues) --length;
        if (used + length + 1 > *capacity) {
            const size_t grown = used + length + 1 + 256;
            char* bigger = static_cast<char*>(std::realloc(*line, grown));
            if (bigger == nullptr) {
                std::free(piece);
                return false;
            }
            *line = bigger;
            *capacity = grown;
        }
        std::memcpy(*line + used, piece, length);
        used += length;
        (*line)[used] = '\0';
        if (!continues) break;
        // A continued hex list goes on after the next line's indentation.
        int c;
        while ((c = std::fgetc(file)) == ' ' || c == '\t') {
        }
        if (c != EOF) std::ungetc(c, file);
    }
    std::free(piece);
    return any;
}

// The key path of a section line without the root, or null when the section is
// not under HKEY_LOCAL_MACHINE (or removes a key).
const char* sectionKey(char* line) {
    char* end = std::strrchr(line, ']');
    if (line[0] != '[' || end == nullptr) return nullptr;
    *end = '\0';
    const char* path = line + 1;
    const size_t rootLength = std::strlen(kRootName);
    if (strncasecmp(path, kRootName, rootLength) != 0) return nullptr;
    path += rootLength;
    if (*path == '\0') return path;
    if (*path != '\\') return nullptr;
    return path + 1;
}

// Key is the section or a key above it (compared without case).
bool keyWithin(const char* key, const char* section) {
    const size_t length = std::strlen(key);
    if (length == 0) return true;
    if (strncasecmp(key, section, length) != 0) return false;
    return section[length] == '\0' || section[length] == '\\';
}

// Parses the quoted name at p; writes it unescaped into name (capacity bytes).
bool parseQuoted(const char*& p, char* out, size_t capacity) {
    if (*p != '"') return false;
    ++p;
    size_t used = 0;
    while (*p != '"') {
        if (*p == '\0') return false;
        if (*p == '\\' && (p[1] == '\\' || p[1] == '"')) ++p;
        if (used + 1 >= capacity) return false;
        out[used++] = *p++;
    }
    ++p;
    out[used] = '\0';
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Value {
    uint8_t* bytes = nullptr;
    size_t length = 0;
    bool present = false;
};

// Parses the data after '='; false for a form this reader does not know.
bool parseData(const char* p, Value* value) {
    std::free(value->bytes);
    *value = Value{};
    if (std::strcmp(p, "-") == 0) return true;  // removal
    if (*p == '"') {
        const size_t capacity = std::strlen(p) + 1;
        auto* text = static_cast<char*>(std::malloc(capacity));
        if (text == nullptr || !parseQuoted(p, text, capacity)) {
            std::free(text);
            return false;
        }
        value->bytes = reinterpret_cast<uint8_t*>(text);
        value->length = std::strlen(text) + 1;
        value->present = true;
        return true;
    }
    if (strncasecmp(p, "dword:", 6) == 0) {
        p += 6;
        uint32_t number = 0;
        int digits = 0;
        for (; hexValue(*p) >= 0; ++p) {
            if (++digits > 8) return false;
            number = number << 4 | static_cast<uint32_t>(hexValue(*p));
        }
        if (digits == 0 || *p != '\0') return false;
        value->bytes = static_cast<uint8_t*>(std::malloc(4));
        if (value->bytes == nullptr) return false;
        for (int i = 0; i < 4; ++i) value->bytes[i] = static_cast<uint8_t>(number >> (8 * i));
        value->length = 4;
        value->present = true;
        return true;
    }
    if (strncasecmp(p, "hex", 3) == 0) {
        p += 3;
        if (*p == '(') {
            while (*p != '\0' && *p != ')') ++p;
            if (*p != ')') return false;
            ++p;
        }
        if (*p != ':') return false;
        ++p;
        value->bytes = static_cast<uint8_t*>(std::malloc(std::strlen(p) / 2 + 1));
        if (value->bytes == nullptr) return false;
        while (*p != '\0') {
            while (*p == ' ' || *p == '\t') ++p;
            const int high = hexValue(p[0]);
            const int low = high >= 0 ? hexValue(p[1]) : -1;
            if (low < 0) return false;
            value->bytes[value->length++] = static_cast<uint8_t>(high << 4 | low);
            p += 2;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == ',') {
                ++p;
            } else if (*p != '\0') {
                return false;
            }
        }
        value->present = true;
        return true;
    }
    return false;
}

const char* registryPath() {
    const char* path = std::getenv("TVBASE_REGISTRY_FILE");
    return path != nullptr && *path != '\0' ? path : "/etc/tvbase/registry.reg";
}

}  // namespace

long regQueryLocalMachineValue(const char* key, const char* name, uint8_t* data, uint32_t* size,
                               bool* openFailed) {
    if (openFailed != nullptr) *openFailed = false;
    if (size == nullptr && data != nullptr) return kErrorInvalidParameter;
    if (key == nullptr) key = "";
    if (name == nullptr) name = "";

    FILE* file = std::fopen(registryPath(), "r");
    bool keyExists = false;
    Value found;
    if (file != nullptr) {
        char* line = nullptr;
        size_t capacity = 0;
        bool header = false;
        bool inKey = false;
        while (readLogicalLine(file, &line, &capacity)) {
            char* text = line;
            if (static_cast<unsigned char>(text[0]) == 0xEF &&
                static_cast<unsigned char>(text[1]) == 0xBB &&
                static_cast<unsigned char>(text[2]) == 0xBF) {
                text += 3;  // a UTF-8 byte-order mark
            }
            if (!header) {
                if (*text == '\0') continue;
                if (std::strcmp(text, "REGEDIT4") != 0) break;  // not a registry file
                header = true;
                continue;
            }
            if (text[0] == '[') {
                const char* section = sectionKey(text);
                inKey = section != nullptr && strcasecmp(section, key) == 0;
                if (section != nullptr && keyWithin(key, section)) keyExists = true;
                continue;
            }
            if (!inKey || text[0] == ';' || text[0] == '\0') continue;
            const char* p = text;
            char valueName[256];
            if (*p == '@') {
                valueName[0] = '\0';
                ++p;
            } else if (!parseQuoted(p, valueName, sizeof valueName)) {
                continue;
            }
            if (*p != '=' || strcasecmp(valueName, name) != 0) continue;
            Value parsed;
            if (parseData(p + 1, &parsed)) {
                std::free(found.bytes);
                found = parsed;
            } else {
                std::free(parsed.bytes);  // an unreadable line leaves the value as it was
            }
        }
        std::free(line);
        std::fclose(file);
    }

    long result;
    if (!keyExists) {
        if (openFailed != nullptr) *openFailed = true;
        result = kErrorFileNotFound;
    } else if (!found.present) {
        result = kErrorFileNotFound;
    } else if (data != nullptr && *size < found.length) {
        *size = static_cast<uint32_t>(found.length);
        result = kErrorMoreData;
    } else {
        if (data != nullptr) std::memcpy(data, found.bytes, found.length);
        if (size != nullptr) *size = static_cast<uint32_t>(found.length);
        result = kErrorSuccess;
    }
    std::free(found.bytes);
    return result;
}

}  // namespace tvbase::platform
