// The list Counts and one environment exchange against a loopback peer that
// writes a prepared answer, each beside a bare loop that receives the same bytes
// on the same kind of socket. Every iteration runs the library call and the bare
// loop one after the other, so both see the same machine state; the counters
// give the ratios:
//   ratio            library time (the Count) / bare time
//   with_data_ratio  the Count and then one Data call delivering the whole list into the
//                    caller's array, over the bare time; data_ns_per_record is the Data call
//   ns_per_record    library time per record, and bare_ns_per_record beside it
//   peak_over_cache  most bytes the Count held while gathering and sorting / bytes kept
//   rss_over_cache   growth of the peak resident size over one host information
//                    Count in this process, over the bytes the cache keeps
// A list is measured alone (after:0) or right after one Count of the other list
// (after:1); bench/run.sh runs each in a process of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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

#include "list_answers.h"
#include "platform/platform.h"
#include "queries/list_measures.h"
#include "queries/list_state.h"
#include "tvbase.h"

namespace {

#ifdef __GLIBC__
// A client process that never held tens of megabytes keeps glibc's default
// thresholds: a freed block beyond 128 KiB goes back to the system, and memory
// taken again is faulted in again. This benchmark builds answers of that size
// itself, which would raise the thresholds and hide what a list costs in such a
// process, so they are held at their defaults.
const bool kDefaultHeapThresholds = [] {
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return true;
}();
#endif

using bench::Bytes;
using bench::get16;
using bench::Offsets;
using bench::put16;
using bench::kExtended;
using bench::kLegacy;
using bench::appendResponse;
using Clock = std::chrono::steady_clock;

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
    double library = 0, bare = 0, data = 0;
    void report(benchmark::State& state, double records) {
        state.counters["ratio"] = library / bare;
        state.counters["ns_per_record"] = library * 1e9 / records / state.iterations();
        state.counters["bare_ns_per_record"] = bare * 1e9 / records / state.iterations();
        if (data > 0) {
            state.counters["with_data_ratio"] = (library + data) / bare;
            state.counters["data_ns_per_record"] = data * 1e9 / records / state.iterations();
        }
    }
};

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The peak resident size since the last reset, and the reset (Linux: writing 5
// to clear_refs sets the peak to the present resident size).
size_t residentPeakBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %zu kB", &kb) == 1) break;
    }
    std::fclose(status);
    return kb * 1024;
}
bool resetResidentPeak() {
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return false;
    const bool ok = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && ok;
}

bool hostDefinitionList(tvbase_socket socket) {
    int16_t count = 0, delivered = 0;
    int32_t error = 0;
    if (!tvbase_GetVBHostDefCount(socket, "bench", 120, &error, &count) || count != 32767) return false;
    tvbase_GetVBHostDefData(nullptr, 0, count, &delivered);  // releases the list
    return true;
}

bool hostInfoList(tvbase_socket socket) {
    int16_t count = 0, delivered = 0;
    int32_t error = 0;
    if (!tvbase_GetVBHostInfCount(socket, "bench", 150, &error, &count, nullptr) || count != 32767) {
        return false;
    }
    tvbase_GetVBHostInfData(nullptr, 0, count, &delivered);
    return true;
}

// Arguments: the name set (0 scrambled, 1 shared prefix), and 1 to read one
// host information list first.
void HostDefinitionCount(benchmark::State& state) {
    const auto set = state.range(0) ? bench::NameSet::sharedPrefix : bench::NameSet::scrambled;
    if (state.range(1)) {
        LoopbackPeer before(bench::hostInfoAnswer(), kExtended);
        if (!hostInfoList(static_cast<tvbase_socket>(before.client()))) {
            state.SkipWithError("the list before failed");
            return;
        }
    }
    LoopbackPeer peer(bench::hostDefinitionAnswer(set), kLegacy);
    const auto socket = static_cast<tvbase_socket>(peer.client());
    std::vector<HostDefinitionName> out(32767);  // the caller's array, in use before the first list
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
        peakRatio = static_cast<double>(tvbase::measures::lastGatherPeakBytes()) /
                    (32767.0 * sizeof(HostDefinitionName));
        int16_t delivered = 0;
        start = Clock::now();
        tvbase_GetVBHostDefData(out.data(), count, 0, &delivered);  // all of it, which releases it
        pair.data += seconds(start);
        if (delivered != count) {
            state.SkipWithError("Data failed");
            break;
        }
        start = Clock::now();
        benchmark::DoNotOptimize(bareList(peer.client(), kLegacy, 14));
        pair.bare += seconds(start);
    }
    pair.report(state, 32767);
    state.counters["peak_over_cache"] = peakRatio;
}

// Argument: 1 to read one host definition list first.
void HostInfoLongCount(benchmark::State& state) {
    if (state.range(0)) {
        LoopbackPeer before(bench::hostDefinitionAnswer(bench::NameSet::scrambled), kLegacy);
        if (!hostDefinitionList(static_cast<tvbase_socket>(before.client()))) {
            state.SkipWithError("the list before failed");
            return;
        }
    }
    LoopbackPeer peer(bench::hostInfoAnswer(), kExtended);
    const auto socket = static_cast<tvbase_socket>(peer.client());
    const double cacheBytes = 32767.0 * sizeof(HostInfoEntry);
    std::vector<HostInfoEntry> out(32767);
    Pair pair;
    double peakRatio = 0;
    // The first Count of the process shows what one Count adds to the peak
    // resident size; later runs of this benchmark report that figure.
    static double residentRatio = 0;
    static bool measured = false;
    for (auto _ : state) {
        const bool measureResident = !measured && resetResidentPeak();
        measured = true;
        const size_t peakBefore = measureResident ? residentPeakBytes() : 0;
        auto start = Clock::now();
        int16_t count = 0;
        int32_t error = 0;
        if (!tvbase_GetVBHostInfCount(socket, "bench", 150, &error, &count, nullptr) ||
            count != 32767) {
            state.SkipWithError("Count failed");
            break;
        }
        pair.library += seconds(start);
        if (measureResident) {
            residentRatio = static_cast<double>(residentPeakBytes() - peakBefore) / cacheBytes;
        }
        peakRatio = static_cast<double>(tvbase::measures::lastGatherPeakBytes()) / cacheBytes;
        int16_t delivered = 0;
        start = Clock::now();
        tvbase_GetVBHostInfData(out.data(), count, 0, &delivered);
        pair.data += seconds(start);
        if (delivered != count) {
            state.SkipWithError("Data failed");
            break;
        }
        start = Clock::now();
        benchmark::DoNotOptimize(bareList(peer.client(), kExtended, 11));
        pair.bare += seconds(start);
    }
    pair.report(state, 32767);
    state.counters["peak_over_cache"] = peakRatio;
    if (residentRatio > 0) state.counters["rss_over_cache"] = residentRatio;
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

BENCHMARK(HostDefinitionCount)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"shared_prefix", "after"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(HostInfoLongCount)->Arg(0)->Arg(1)->ArgName("after")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EnvironmentExchange)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
