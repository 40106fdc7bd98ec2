#include "session_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "tvbase_door.h"

namespace tvbase::web {

std::string randomToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    door::wipe(bytes, sizeof bytes);
    return token;
}

}  // namespace tvbase::web
