// Load and hostile-client figures of tvbase-server, run as its own process over
// loopback: sessions served at once, a real client's wait beside idle
// connections, memory under clients that do not read, a slow reader. Bounded
// in count and time; prints every figure beside its baseline.
//
//   tvbase_server_load SERVER_BINARY SAMPLE_CONFIG
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_client.h"

namespace {

using namespace tvbase::bench;

}  // namespace

// Runs two servers in turn from altered copies of the sample configuration, puts clients on them
// and prints what it measured. The first takes 1000 simultaneous sessions, then a single client
// timed alone, beside 500 idle connections and beside 1100; the second, with a very large list,
// takes 64 clients that stop reading and then one that reads slowly. Failed checks add to
// failures, which decides the exit status: 0 when none failed, otherwise 1, as when a server does
// not start; 2 is for wrong arguments. Configurations and logs share one temporary directory,
// removed at the end.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVER_BINARY SAMPLE_CONFIG\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // 1000 clients and the server's 1000 ends of them.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // The soft limit may not exceed the hard one, hence the minimum. The servers inherit it, since
    // spawn is called without a limit of its own.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);

    const std::string binary = argv[1];
    json sample = json::parse(std::ifstream(argv[2]));
    std::string dirName = (std::filesystem::temp_directory_path() / "tvbase-load-XXXXXX").string();
    if (mkdtemp(dirName.data()) == nullptr) return 1;
    const std::string dir = dirName;
    const Credentials alice{sample["users"][0]["name"], sample["users"][0]["password"],
                            sample["wrappingKeyPhrase"]};
    int failures = 0;

    // ---- 1. sessions at once, and a real client beside idle connections ----
    {
        json config = sample;
        config["maxConnections"] = 1024;
        // 1000 clients connect before any signs on: the early drop of
        // connections not yet signed on would thin them out by design (that
        // is bench/attack.sh's to show), so here it starts only at capacity.
        config["unauthenticatedStart"] = 1024;
        config["maxUnauthenticated"] = 1024;
        const std::string path = writeConfig(dir, "load.json", config);
        Server server = spawn(binary, path, dir + "/load.log");
        if (server.port == 0) {
            std::fprintf(stderr, "server did not start\n");
            return 1;
        }
        const size_t sessions = 1000;
        std::vector<int> fds(sessions, -1);
        const Clock::time_point connectStart = Clock::now();
        // The connections are opened one after another before any thread starts, so the session
        // time below has no connecting in it.
        for (size_t i = 0; i < sessions; ++i) fds[i] = connectFrom(sourceAddress(i), server.port);
        const double connectSeconds = secondsSince(connectStart);
        const size_t connected =
            size_t(std::count_if(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
        std::atomic<size_t> served{0};
        const Clock::time_point sessionStart = Clock::now();
        std::vector<std::thread> threads;
        for (size_t i = 0; i < sessions; ++i) {
            // i is copied because the loop goes on changing it; the rest is taken by reference,
            // which holds because the threads are joined before those variables go. A connection
            // that failed to open is skipped and so counts as not served.
            threads.emplace_back([&, i] {
                if (fds[i] >= 0 && session(fds[i], alice)) ++served;
            });
        }
        for (auto& t : threads) t.join();
        const double sessionSeconds = secondsSince(sessionStart);
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
        std::printf(
            "sessions at once: %zu connected first (%.2f s), then %zu of %zu whole "
            "sessions served in %.2f s (probe, sign-on, environment, both lists, "
            "logout)\n",
            connected, connectSeconds, served.load(), sessions, sessionSeconds);
        // The comparison adds 1 or 0, so one lost session or a thousand is one failure.
        failures += served.load() != sessions;

        // A real client's whole session: alone, then beside 500 idle connections
        // (each from an address of its own, so no per-address limit helps).
        auto realSession = [&] {
            // Timed from before the connect to after the close, in milliseconds; -1 marks a
            // session that failed.
            const Clock::time_point start = Clock::now();
            const int fd = connectFrom("127.0.0.1", server.port);
            const bool ok = fd >= 0 && session(fd, alice);
            if (fd >= 0) close(fd);
            return ok ? secondsSince(start) * 1000 : -1.0;
        };
        std::vector<double> alone;
        for (int i = 0; i < 5; ++i) alone.push_back(realSession());
        std::vector<int> idle;
        for (size_t i = 0; i < 500; ++i) idle.push_back(connectFrom(sourceAddress(i), server.port));
        std::vector<double> beside;
        for (int i = 0; i < 5; ++i) beside.push_back(realSession());
        // After sorting five values, index 2 is the median and 4 the worst. A failed run is -1 and
        // sorts first, so testing beside[0] catches a failure in any of the five.
        std::sort(alone.begin(), alone.end());
        std::sort(beside.begin(), beside.end());
        std::printf(
            "real client's whole session: median %.2f ms alone, %.2f ms beside 500 idle "
            "connections (worst %.2f ms)\n",
            alone[2], beside[2], beside[4]);
        failures += beside[0] < 0;
        // Beyond capacity: 1100 idle; the real client retries until served.
        for (size_t i = 500; i < 1100; ++i) {
            idle.push_back(connectFrom(sourceAddress(i), server.port));
        }
        const Clock::time_point start = Clock::now();
        double waited = -1;
        // A refused connection or a session cut half way is tried again after 100 ms; waited keeps
        // -1 when no try succeeds, which counts as a failure below. The limit is tested only
        // between tries, so the last one may run past 30 s.
        while (secondsSince(start) < 30) {
            const int fd = connectFrom("127.0.0.1", server.port);
            const bool ok = fd >= 0 && session(fd, alice, false);
            if (fd >= 0) close(fd);
            if (ok) {
                waited = secondsSince(start);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::printf(
            "real client beside 1100 idle connections (capacity 1024): served after "
            "%.2f s of retrying (the first-request deadline is %d s)\n",
            waited, int(sample.value("firstRequestTimeoutSeconds", 5)));
        failures += waited < 0;
        for (int fd : idle) {
            if (fd >= 0) close(fd);
        }
        stopServer(server);
    }

    // ---- 2. memory under 64 clients that ask for the largest list and do not read
    {
        // A fresh copy, so the raised connection limits of the first part do not carry over.
        json config = sample;
        json hosts = json::array();
        for (int i = 0; i < 32767; ++i) {
            hosts.push_back({{"text1", "host-" + std::to_string(i) + std::string(100, 'x')},
                             {"text2", std::string(120, 'y')},
                             {"text3", std::string(120, 'z')},
                             {"ipv4", "10.0.0.1"}});
        }
        config["hostInfo"] = hosts;
        // At about 4 MB/s the 21 MB list takes some 5 s, so the slow reader in part 3 is still
        // reading when this limit has passed and gets the whole list only if slow progress is not
        // taken for idleness.
        config["idleTimeoutSeconds"] = 3;
        const std::string path = writeConfig(dir, "large.json", config);
        Server server = spawn(binary, path, dir + "/large.log");
        if (server.port == 0) return 1;
        const long before = rssKiB(server.pid);
        std::vector<int> stalled;
        for (size_t i = 0; i < 64; ++i) {
            // With a small receive buffer the client's kernel takes in little of the list, so the
            // rest has to wait on the server's side.
            const int fd = connectFrom(sourceAddress(i), server.port, 4096);
            if (fd < 0) continue;
            sendAll(fd, request(Layout::legacy, 18, "probe", 206));
            readAnswer(fd, Layout::legacy);
            sendAll(fd, signOnRequest(alice));
            readAnswer(fd, Layout::extended);
            sendAll(fd, request(Layout::extended, 11, alice.user, 206));
            stalled.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long during = rssKiB(server.pid);
        for (int fd : stalled) close(fd);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long after = rssKiB(server.pid);
        std::printf(
            "server memory, 64 clients not reading a 32767-record list (21 MB each): "
            "%.1f MB before, %.1f MB while they hold it, %.1f MB after they close\n",
            before / 1024.0, during / 1024.0, after / 1024.0);
        // Resident sizes are in KiB, so the bound is 64 MB of growth. A 21 MB copy for each of the
        // 64 clients would come to 1344 MB and fail.
        failures += during - before > 64 * 1024;  // more than 1 MB a client

        // ---- 3. a slow reader takes the whole list, well past the idle limit
        const int fd = connectFrom("127.0.0.1", server.port);
        sendAll(fd, request(Layout::legacy, 18, "probe", 206));
        readAnswer(fd, Layout::legacy);
        sendAll(fd, signOnRequest(alice));
        readAnswer(fd, Layout::extended);
        sendAll(fd, request(Layout::extended, 11, alice.user, 206));
        const Clock::time_point start = Clock::now();
        size_t bytes = 0;
        bool whole = false;
        std::vector<uint8_t> chunk(65536);
        for (;;) {
            // About 4 MB/s: 64 KiB every 16 ms.
            Bytes head(256);
            if (!receiveAll(fd, head.data(), 256)) break;
            const ResponseView view = readResponseHead(head, Layout::extended);
            Bytes body(view.messageLength - 256u);
            if (!receiveAll(fd, body.data(), body.size())) break;
            bytes += view.messageLength;
            // True when this response reached or crossed a 64 KiB boundary. With responses of 4000
            // bytes, a total of 64000 leaves 64000 and does not pause; the next total, 68000,
            // leaves 2464, which is below 4000, and pauses.
            if (bytes % 65536 < view.messageLength) {
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
            if (view.moreFollows != 1) {
                // Set only by a final response, so a closed or timed-out socket leaves the list
                // marked as cut.
                whole = true;
                break;
            }
        }
        close(fd);
        const double took = secondsSince(start);
        std::printf(
            "slow reader: %.1f MB at %.1f MB/s in %.1f s against an idle limit of 3 s: "
            "%s\n",
            bytes / 1e6, bytes / 1e6 / took, took, whole ? "whole" : "CUT");
        failures += !whole;
        stopServer(server);
    }
    // Both servers have exited by now, so neither still writes its log there.
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
