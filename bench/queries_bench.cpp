// The list Counts and one environment exchange against a loopback peer, each
// beside a bare loop that receives the same bytes on the same kind of socket.
// Every iteration runs the library call and the bare loop one after the other,
// so both see the same machine state; the counters give the ratios:
//   ratio          library time / bare time (targets: lists 1.5, exchange 1.2)
//   ns_per_record  library time per record, and bare_ns_per_record beside it
//   peak_over_cache  most bytes the Count held while gathering / bytes kept (target 2)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "queries/list_state.h"
#include "tvbase.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

void put16(uint8_t* b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Head fields by layout: messageLength, moreFollows, status.
struct Offsets {
    size_t length, more;
};
constexpr Offsets kLegacy{24, 26}, kExtended{68, 70};

void appendResponse(Bytes& out, const Offsets& at, const uint8_t* body, size_t size, bool more) {
    const size_t start = out.size();
    out.resize(start + 256 + size, 0);
    put16(out.data() + start, at.length, static_cast<uint16_t>(256 + size));
    put16(out.data() + start, at.more, more ? 1 : 0);
    if (size) std::memcpy(out.data() + start + 256, body, size);
}

bool readAll(int fd, uint8_t* out, size_t n) {
    for (size_t got = 0; got < n;) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}
bool writeAll(int fd, const uint8_t* data, size_t n) {
    for (size_t sent = 0; sent < n;) {
        const ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

// Answers every request on its one connection with the same bytes.
class LoopbackPeer {
  public:
    LoopbackPeer(Bytes answer, Offsets layout) : answer_(std::move(answer)), layout_(layout) {
        // The library's socket calls need the start-up a connection would hold.
        static const int started = tvbase::platform::wsaStartup(0x0202);
        (void)started;
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof in;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&in), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length);
        thread_ = std::thread([this] { serve(); });
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client_, reinterpret_cast<sockaddr*>(&in), sizeof in);
        int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoopbackPeer() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        thread_.join();
        ::close(listener_);
    }
    int client() const { return client_; }

  private:
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t request[512];
        while (readAll(fd, request, 256)) {
            const uint16_t length = get16(request, layout_.length);
            if (length > 256 && !readAll(fd, request + 256, length - 256u)) break;
            if (!writeAll(fd, answer_.data(), answer_.size())) break;
        }
        ::close(fd);
    }

    Bytes answer_;
    Offsets layout_;
    int listener_ = -1, client_ = -1;
    std::thread thread_;
};

// The bare loop: one 256-byte request, then heads and bodies read exactly as
// they come until a head says nothing more follows or carries no body. The
// bodies go into one reused 4096-byte buffer and are not looked at.
size_t bareList(int fd, const Offsets& at, uint16_t command) {
    uint8_t buffer[4096] = {};
    put16(buffer, at.length, 256);
    put16(buffer, at.length + 4, command);
    writeAll(fd, buffer, 256);
    size_t bytes = 0;
    for (;;) {
        readAll(fd, buffer, 256);
        const int body = get16(buffer, at.length) - 256;
        const bool more = get16(buffer, at.more) == 1;
        if (body <= 1) break;
        readAll(fd, buffer, static_cast<size_t>(body));
        bytes += 256 + static_cast<size_t>(body);
        if (!more) break;
    }
    return bytes;
}

struct Pair {
    double library = 0, bare = 0;
    void report(benchmark::State& state, double records) {
        state.counters["ratio"] = library / bare;
        state.counters["ns_per_record"] = library * 1e9 / records / state.iterations();
        state.counters["bare_ns_per_record"] = bare * 1e9 / records / state.iterations();
    }
};

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// 32767 names in random order (fixed seed), with one "DEFAULT" among them, in
// 1024 responses of 32 (the last one 31).
Bytes hostDefinitionAnswer() {
    std::vector<int> numbers(32767);
    for (int i = 0; i < 32767; ++i) numbers[i] = i;
    std::mt19937 random(12345);
    std::shuffle(numbers.begin(), numbers.end(), random);
    Bytes answer, body;
    for (int r = 0; r < 1024; ++r) {
        const int n = r == 1023 ? 31 : 32;
        body.assign(static_cast<size_t>(n) * 128, 0);
        for (int i = 0; i < n; ++i) {
            const int number = numbers[static_cast<size_t>(r * 32 + i)];
            char* slot = reinterpret_cast<char*>(body.data() + 128 * i);
            if (number == 20000) {
                std::strcpy(slot, "DEFAULT");
            } else {
                std::snprintf(slot, 128, "node-%c%c-%05d.example", 'a' + number % 26,
                              'a' + number / 26 % 26, number);
            }
        }
        appendResponse(answer, kLegacy, body.data(), body.size(), r != 1023);
    }
    return answer;
}

// 32767 long records (640 bytes) in 5462 responses of 6 (the last one 1).
Bytes hostInfoAnswer() {
    Bytes record(640, 0), answer, body;
    int left = 32767;
    while (left > 0) {
        const int n = std::min(left, 6);
        body.clear();
        for (int i = 0; i < n; ++i) {
            const int number = 32767 - left + i;
            std::snprintf(reinterpret_cast<char*>(record.data()), 132, "host-%05d", number);
            std::snprintf(reinterpret_cast<char*>(record.data() + 136), 132, "text two %d", number);
            std::snprintf(reinterpret_cast<char*>(record.data() + 268), 132, "text three");
            record[400] = 0x20;
            record[401] = 0x01;
            record[415] = static_cast<uint8_t>(number);
            record[416] = 10;
            record[419] = static_cast<uint8_t>(number);
            record[424] = static_cast<uint8_t>(number & 7);
            for (int b = 428; b < 516; ++b) record[b] = static_cast<uint8_t>(b + number);
            body.insert(body.end(), record.begin(), record.end());
        }
        left -= n;
        appendResponse(answer, kExtended, body.data(), body.size(), left > 0);
    }
    return answer;
}

void HostDefinitionCount(benchmark::State& state) {
    LoopbackPeer peer(hostDefinitionAnswer(), kLegacy);
    const auto socket = static_cast<tvbase_socket>(peer.client());
    Pair pair;
    double peakRatio = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        int16_t count = 0;
        int32_t error = 0;
        if (!tvbase_GetVBHostDefCount(socket, "bench", 120, &error, &count) || count != 32767) {
            state.SkipWithError("Count failed");
            break;
        }
        pair.library += seconds(start);
        peakRatio = static_cast<double>(tvbase::listState().lastGatherPeakBytes) /
                    (32767.0 * sizeof(HostDefinitionName));
        int16_t delivered = 0;
        tvbase_GetVBHostDefData(nullptr, 0, count, &delivered);  // releases the list
        start = Clock::now();
        benchmark::DoNotOptimize(bareList(peer.client(), kLegacy, 14));
        pair.bare += seconds(start);
    }
    pair.report(state, 32767);
    state.counters["peak_over_cache"] = peakRatio;
}

void HostInfoLongCount(benchmark::State& state) {
    LoopbackPeer peer(hostInfoAnswer(), kExtended);
    const auto socket = static_cast<tvbase_socket>(peer.client());
    Pair pair;
    double peakRatio = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        int16_t count = 0;
        int32_t error = 0;
        if (!tvbase_GetVBHostInfCount(socket, "bench", 150, &error, &count, nullptr) ||
            count != 32767) {
            state.SkipWithError("Count failed");
            break;
        }
        pair.library += seconds(start);
        peakRatio = static_cast<double>(tvbase::listState().lastGatherPeakBytes) /
                    (32767.0 * sizeof(HostInfoEntry));
        int16_t delivered = 0;
        tvbase_GetVBHostInfData(nullptr, 0, count, &delivered);
        start = Clock::now();
        benchmark::DoNotOptimize(bareList(peer.client(), kExtended, 11));
        pair.bare += seconds(start);
    }
    pair.report(state, 32767);
    state.counters["peak_over_cache"] = peakRatio;
}

void EnvironmentExchange(benchmark::State& state) {
    Bytes answer, body(47, 0);
    body[2] = 20;
    for (int i = 4; i < 44; ++i) body[i] = static_cast<uint8_t>(i);
    appendResponse(answer, kExtended, body.data(), body.size(), false);
    LoopbackPeer peer(answer, kExtended);
    const auto socket = static_cast<tvbase_socket>(peer.client());
    Pair pair;
    for (auto _ : state) {
        auto start = Clock::now();
        EnvironmentRecord record;
        int32_t error = 0;
        if (!tvbase_EnvServer(socket, "bench", 200, &error, &record)) {
            state.SkipWithError("exchange failed");
            break;
        }
        pair.library += seconds(start);
        benchmark::DoNotOptimize(record);
        start = Clock::now();
        benchmark::DoNotOptimize(bareList(peer.client(), kExtended, 12));
        pair.bare += seconds(start);
    }
    pair.report(state, 1);
}

BENCHMARK(HostDefinitionCount)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(HostInfoLongCount)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EnvironmentExchange)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
