// POSIX backend: profile files ("zavirud.ini") read as Windows reads them. A bare
// file name lives in $TVBASE_PROFILE_DIR, else /etc/tvbase.
//
// Windows semantics kept here: section and key names match without regard to
// case; spaces around keys and values are dropped, and so is one pair of
// matching quotes around a value; lines starting with ';' are comments; the
// first matching key of the first matching section wins, and a later section of
// the same name is not searched.
#include "platform/profile.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace tvbase::platform {
namespace {

bool profilePath(const char* fileName, char* path, size_t size) {
    if (fileName == nullptr || *fileName == '\0') return false;
    int written;
    if (std::strchr(fileName, '/') != nullptr) {
        written = std::snprintf(path, size, "%s", fileName);
    } else {
        const char* dir = std::getenv("TVBASE_PROFILE_DIR");
        if (dir == nullptr || *dir == '\0') dir = "/etc/tvbase";
        written = std::snprintf(path, size, "%s/%s", dir, fileName);
    }
    return written > 0 && static_cast<size_t>(written) < size;
}

char* trim(char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    char* end = text + std::strlen(text);
    while (end > text &&
           (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) {
        --end;
    }
    *end = '\0';
    return text;
}

// Finds the value of key in section; copies at most size - 1 characters of it.
bool findValue(const char* section, const char* key, char* output, size_t size,
               const char* fileName) {
    char path[4096];
    if (section == nullptr || key == nullptr || !profilePath(fileName, path, sizeof path)) {
        return false;
    }
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    // The file may hold a secret (the wrapping key phrase): read it through a
    // buffer of ours and wipe that and the line afterwards.
    char fileBuffer[4096];
    std::setvbuf(file, fileBuffer, _IOFBF, sizeof fileBuffer);
    char line[4096];
    bool inSection = false;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        char* text = trim(line);
        if (*text == ';' || *text == '\0') continue;
        if (*text == '[') {
            // The name runs to the last ']' of the line, and only the first section
            // of a name is searched, as Windows does.
            char* close = std::strrchr(text, ']');
            if (close == nullptr) continue;
            if (inSection) break;
            *close = '\0';
            inSection = strcasecmp(trim(text + 1), section) == 0;
            continue;
        }
        if (!inSection) continue;
        char* equals = std::strchr(text, '=');
        if (equals == nullptr) continue;
        *equals = '\0';
        if (strcasecmp(trim(text), key) != 0) continue;
        char* value = trim(equals + 1);
        size_t length = std::strlen(value);
        if (length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0]) {
            ++value;
            length -= 2;
        }
        if (length > size - 1) length = size - 1;
        std::memcpy(output, value, length);
        output[length] = '\0';
        found = true;
    }
    std::fclose(file);
    secureZero(fileBuffer, sizeof fileBuffer);
    secureZero(line, sizeof line);
    return found;
}

}  // namespace

uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* output, uint32_t size, const char* fileName) {
    if (output == nullptr || size == 0) return 0;
    if (!findValue(section, key, output, size, fileName)) {
        const char* fallback = defaultValue != nullptr ? defaultValue : "";
        size_t length = std::strlen(fallback);
        if (length > size - 1) length = size - 1;
        std::memcpy(output, fallback, length);
        output[length] = '\0';
    }
    return static_cast<uint32_t>(std::strlen(output));
}

unsigned getPrivateProfileInt(const char* section, const char* key, int defaultValue,
                              const char* fileName) {
    // Windows reads the value through a 30-character buffer and converts it as
    // RtlUnicodeStringToInteger does with base 0: leading blanks and control
    // characters skipped, one sign, a 0b/0o/0x prefix, digits up to the first
    // other character, overflow wrapping modulo 2^32.
    char value[30];
    if (!findValue(section, key, value, sizeof value, fileName) || value[0] == '\0') {
        return static_cast<unsigned>(defaultValue);
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
    while (*p != 0 && *p <= ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'b' || p[1] == 'o' || p[1] == 'x')) {
        base = p[1] == 'b' ? 2 : p[1] == 'o' ? 8 : 16;
        p += 2;
    }
    uint32_t total = 0;
    for (;; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'A' && *p <= 'Z')
            digit = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'z')
            digit = *p - 'a' + 10;
        else
            break;
        if (digit >= base) break;
        total = total * base + digit;
    }
    return negative ? 0u - total : total;
}

}  // namespace tvbase::platform
