// A Windows program that loads tvbase.dll the way the administration client does
// (by ordinal and by name, __stdcall) and runs a whole conversation with a
// server, so the DLL is proved against a server on another platform:
//
//   tvbase_interop.exe PATH\tvbase.dll HOST USER
//
// The password is read from the environment variable TVBASE_INTEROP_PASSWORD
// (never from the command line). Exit code 0 when every step succeeded.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tvbase.h"

namespace {

HMODULE library;
int failures = 0;

// Looks an export up by ordinal and by name; both must give the same function.
FARPROC lookUp(WORD ordinal, const char* name) {
    FARPROC byOrdinal = ::GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    FARPROC byName = ::GetProcAddress(library, name);
    if (byOrdinal == nullptr || byOrdinal != byName) {
        std::printf("export %s is not at ordinal %u\n", name, ordinal);
        std::exit(3);
    }
    return byOrdinal;
}

// The header's prototype gives the type; the program never links the library.
#define BIND(ordinal, name) \
    auto name##_ = reinterpret_cast<decltype(&::name)>(                      \
        reinterpret_cast<void (*)(void)>(lookUp(ordinal, #name)))

void check(bool ok, const char* step, int32_t code) {
    std::printf("%-28s %s", step, ok ? "ok" : "FAILED");
    if (!ok) {
        std::printf(" (result code %ld)", static_cast<long>(code));
        ++failures;
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s tvbase.dll HOST USER\n", argv[0]);
        return 2;
    }
    library = ::LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::printf("cannot load %s\n", argv[1]);
        return 3;
    }
    BIND(1, tvbase_ConnectHost);
    BIND(2, tvbase_DestroyConnect);
    BIND(3, tvbase_GetVBHostInfCount);
    BIND(4, tvbase_GetVBHostInfData);
    BIND(5, tvbase_AttestCheck);
    BIND(6, tvbase_LogoutServer);
    BIND(7, tvbase_EnvServer);
    BIND(11, tvbase_GetVBHostDefCount);
    BIND(12, tvbase_GetVBHostDefData);
    BIND(15, tvbase_GetWebServerInfo);

    const char* host = argv[2];
    const char* user = argv[3];
    char password[TVBASE_PASSWORD_AREA_SIZE] = {};
    if (const char* given = std::getenv("TVBASE_INTEROP_PASSWORD")) {
        // The area is 50 bytes; a password of exactly 50 needs no terminator.
        std::memcpy(password, given, strnlen(given, sizeof password));
    }

    int32_t code = 0;
    tvbase_socket socket = 0;
    HostConnectInfo info{};
    const bool connected = tvbase_ConnectHost_(host, user, &code, &socket, &info) == 1;
    check(connected, "connect", code);
    if (!connected) return 1;
    std::printf("  server level %d, host %s\n", info.protocolLevel, info.hostName);

    int16_t level = info.protocolLevel;
    SignOnResult signOn{};
    check(tvbase_AttestCheck_(socket, "", user, password, 1, &level, &code, &signOn) == 1, "sign on",
          code);
    SecureZeroMemory(password, sizeof password);
    std::printf("  signed on as %s, level %d\n", signOn.userName, level);

    EnvironmentRecord env{};
    check(tvbase_EnvServer_(socket, user, level, &code, &env) == 1, "environment", code);
    std::printf("  environment number %u\n", env.number);

    int16_t count = 0;
    check(tvbase_GetVBHostDefCount_(socket, user, level, &code, &count) == 1, "host definition count",
          code);
    std::vector<HostDefinitionName> names(count > 0 ? count : 1);
    int16_t delivered = 0;
    tvbase_GetVBHostDefData_(names.data(), count, 0, &delivered);
    check(delivered == count, "host definition names", delivered);
    if (delivered > 0) std::printf("  %d names, first %s\n", delivered, names[0].name);

    check(tvbase_GetVBHostInfCount_(socket, user, level, &code, &count, nullptr) == 1,
          "host information count", code);
    std::vector<HostInfoEntry> entries(count > 0 ? count : 1);
    tvbase_GetVBHostInfData_(entries.data(), count, 0, &delivered);
    check(delivered == count, "host information records", delivered);
    if (delivered > 0) std::printf("  %d records, first %s\n", delivered, entries[0].text1);

    WebServerInfo web{};
    check(tvbase_GetWebServerInfo_(socket, user, level, &code, &web) == 1, "web server information",
          code);
    check(tvbase_LogoutServer_(socket, user, level, &code) == 1, "log out", code);
    check(tvbase_DestroyConnect_(socket, 0, &code) == 1, "close", code);
    std::printf("%s\n", failures == 0 ? "interoperation ok" : "interoperation FAILED");
    return failures == 0 ? 0 : 1;
}
