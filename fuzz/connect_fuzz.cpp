// tvbase_ConnectHost's handling of the probe answer (old servers, refusals, odd
// levels) against whatever a server may send, with the start-up count checked
// after every run. The connection itself is real, to a loopback listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "fuzz_stream.h"
#include "tvbase.h"

namespace {

int listener = -1;
std::string servicesPath;

void removeServicesFile() {
    std::remove(servicesPath.c_str());
}

void acceptForever() {
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) ::close(client);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        std::abort();
    }
    servicesPath = (std::filesystem::temp_directory_path() /
                    ("tvbase-fuzz-services-" + std::to_string(getpid())))
                       .string();
    FILE* file = std::fopen(servicesPath.c_str(), "w");
    if (file == nullptr) {
        std::perror(servicesPath.c_str());
        std::abort();
    }
    std::fprintf(file, "ZOVIV %u/tcp\n", ntohs(address.sin_port));
    std::fclose(file);
    // Read at every connect, so it stays until the process ends.
    std::atexit(removeServicesFile);
    setenv("TVBASE_SERVICES_FILE", servicesPath.c_str(), 1);
    std::thread(acceptForever).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvbase::fuzz::FuzzStream stream(data, size);
    uint8_t nameLength = 0;
    stream.take(&nameLength);
    const std::string user(nameLength % 40, 'u');
    const int before = tvbase::platform::wsaStartupsHeld();
    // No result code reaches this value: server statuses and socket errors are
    // 16-bit numbers, and the library's own codes are small.
    constexpr int32_t kUntouched = 0x7FFFFFFF;
    int32_t code = kUntouched;
    tvbase_socket socket = 0;
    HostConnectInfo info{};
    const int32_t result = tvbase_ConnectHost("127.0.0.1", user.c_str(), &code, &socket, &info);
    if (result == 1) {
        if (code != 0) __builtin_trap();
        if (tvbase::platform::wsaStartupsHeld() != before + 1) __builtin_trap();
        int32_t closeCode = 0;
        tvbase_DestroyConnect(socket, 0, &closeCode);
    } else if (code == 0 || code == kUntouched) {
        __builtin_trap();  // a failure must say why
    }
    if (tvbase::platform::wsaStartupsHeld() != before) __builtin_trap();
    return 0;
}
