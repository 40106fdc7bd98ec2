// The host definition Counts through tvbase.dll, under Wine or on Windows, each
// beside a bare Winsock loop that reads the same bytes from the same loopback
// peer in the same program. The peer writes a prepared answer, so it costs both
// sides the same. Prints one line per name set with the ratio; no target is
// checked here (the README's table states them).
//
//   tvbase_list_bench.exe [PATH\tvbase.dll] [ROUNDS]
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../list_answers.h"
#include "tvbase.h"

namespace {

using bench::Bytes;
using bench::get16;
using bench::kLegacy;
using bench::put16;

// Times two ways of fetching the same list over loopback: the library's Count call and a plain
// read loop. For each name set main makes a LoopbackPeer, whose thread sends a prepared answer for
// each 256-byte request, and the two sides take turns on the peer's one client socket. Each side
// must read its answer to the last byte, since leftovers would be taken for the next response
// head. Data is timed apart from Count. The exit status is 1 for a failed round and 3 when setup
// fails.
bool readAll(SOCKET s, uint8_t* out, int n) {
    for (int got = 0; got < n;) {
        const int r = ::recv(s, reinterpret_cast<char*>(out) + got, n - got, 0);
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// send takes an int length, so pieces are capped at 1 MiB: 2.5 MiB goes as 1, 1 and 0.5 when each
// send takes all it is given.
bool writeAll(SOCKET s, const uint8_t* data, size_t n) {
    for (size_t sent = 0; sent < n;) {
        const size_t chunk = n - sent < (1u << 20) ? n - sent : (1u << 20);
        const int r = ::send(s, reinterpret_cast<const char*>(data) + sent, static_cast<int>(chunk), 0);
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

// Answers every 256-byte request on its one connection with the same bytes.
class LoopbackPeer {
  public:
    // The port is left 0 for the system to choose; getsockname writes the chosen one back into the
    // address, which connect then uses. The thread starts only after answer_ and listener_ are
    // set, because serve reads both.
    explicit LoopbackPeer(Bytes answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof in;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&in), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length);
        thread_ = std::thread([this] { serve(); });
        client_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ok_ = ::connect(client_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
        // Without Nagle's delay a small request leaves at once, which keeps that wait out of the
        // timings.
        BOOL one = TRUE;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    }
    ~LoopbackPeer() {
        ::shutdown(client_, SD_BOTH);
        ::closesocket(client_);
        // serve ends when the shutdown above makes its read fail; joining before the listener
        // closes keeps that handle valid while the thread runs.
        thread_.join();
        ::closesocket(listener_);
    }
    SOCKET client() const { return client_; }
    bool ok() const { return ok_; }

  private:
    void serve() {
        const SOCKET s = ::accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        uint8_t request[256];
        // The request's content is not looked at: any 256 bytes bring the answer.
        while (readAll(s, request, 256)) {
            if (!writeAll(s, answer_.data(), answer_.size())) break;
        }
        ::closesocket(s);
    }

    Bytes answer_;
    SOCKET listener_ = INVALID_SOCKET, client_ = INVALID_SOCKET;
    bool ok_ = false;
    std::thread thread_;
};

// One request, then heads and bodies read as they come into one reused buffer.
bool bareList(SOCKET s) {
    // The one buffer holds the request, then each head, then each body, so a body may be at most
    // 4096 bytes.
    uint8_t buffer[4096] = {};
    put16(buffer, kLegacy.length, 256);
    put16(buffer, kLegacy.length + 4, 14);
    if (!writeAll(s, buffer, 256)) return false;
    for (;;) {
        if (!readAll(s, buffer, 256)) return false;
        const int body = get16(buffer, kLegacy.length) - 256;
        // Has to be taken before the body is read, which overwrites the head in the buffer.
        const bool more = get16(buffer, kLegacy.more) == 1;
        if (body <= 1) return true;
        if (!readAll(s, buffer, body)) return false;
        if (!more) return true;
    }
}

double now() {
    // The frequency is fixed while the system runs, so it is asked for once. At 10,000,000 ticks a
    // second, 25,000 ticks are 0.0025 s.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "tvbase.dll";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
    HMODULE library = ::LoadLibraryA(path);
    if (library == nullptr) {
        std::printf("cannot load %s\n", path);
        return 3;
    }
    // The step through void (*)(void) keeps GCC's cast-function-type warning quiet; decltype ties
    // the pointer to the header's declaration.
    auto count = reinterpret_cast<decltype(&tvbase_GetVBHostDefCount)>(
        reinterpret_cast<void (*)(void)>(::GetProcAddress(library, "tvbase_GetVBHostDefCount")));
    auto data = reinterpret_cast<decltype(&tvbase_GetVBHostDefData)>(
        reinterpret_cast<void (*)(void)>(::GetProcAddress(library, "tvbase_GetVBHostDefData")));
    WSADATA wsa;
    if (count == nullptr || data == nullptr || ::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::printf("cannot start\n");
        return 3;
    }
    int failures = 0;
    for (const bench::NameSet set : {bench::NameSet::scrambled, bench::NameSet::sharedPrefix}) {
        LoopbackPeer peer(bench::hostDefinitionAnswer(set));
        if (!peer.ok()) {
            std::printf("no loopback connection\n");
            return 3;
        }
        double library_ = 0, bare = 0, delivery = 0;
        std::vector<HostDefinitionName> out(32767);  // the caller's array
        for (int round = 0; round < rounds; ++round) {
            double start = now();
            int16_t n = 0, delivered = 0;
            int32_t error = 0;
            // Anything but the full 32767 names is a failure, so a short list cannot pass for a
            // fast one.
            if (!count(static_cast<tvbase_socket>(peer.client()), "bench", 120, &error, &n) ||
                n != 32767) {
                std::printf("Count failed: %ld\n", static_cast<long>(error));
                ++failures;
                break;
            }
            library_ += now() - start;
            start = now();
            data(out.data(), n, 0, &delivered);  // all of it, which releases the list
            delivery += now() - start;
            if (delivered != n) {
                std::printf("Data failed\n");
                ++failures;
                break;
            }
            start = now();
            if (!bareList(peer.client())) {
                std::printf("bare loop failed\n");
                ++failures;
                break;
            }
            bare += now() - start;
        }
        // Seconds summed over the rounds, times 1e3 and divided by rounds, give the mean in ms:
        // 0.05 s over 4 rounds is 12.5 ms. A ratio above 1 means the library took longer than the
        // bare loop.
        std::printf(
            "HostDefinitionCount/%s (tvbase.dll)  library %.1f ms  bare %.1f ms  ratio=%.2f  "
            "Data %.1f ms  with_data_ratio=%.2f\n",
            bench::nameSetLabel(set), library_ * 1e3 / rounds, bare * 1e3 / rounds, library_ / bare,
            delivery * 1e3 / rounds, (library_ + delivery) / bare);
    }
    ::WSACleanup();
    return failures ? 1 : 0;
}
