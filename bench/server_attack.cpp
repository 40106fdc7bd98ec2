// Attack figures of tvbase-server, run as its own process over loopback:
// descriptor exhaustion, a reconnect storm, password spraying, an attempt to
// keep a user out, users behind a shared address, crowds of probed
// connections, the console's address, a storm of hashed sign-ons beside a
// signed-on user, the time of refusals, hostile configuration files and a
// crowd of integrated sign-ons. Bounded in count and time (about three
// minutes). Every row runs with the defaults of the keys it does not name.
// Given a second, older server binary, every row runs against both, so the
// figures stand side by side.
//
//   tvbase_server_attack SAMPLE_CONFIG SERVER_BINARY [OLD_SERVER_BINARY]
#include <crypt.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "server_client.h"

namespace {

using namespace tvbase::bench;
using std::chrono::milliseconds;

// The keys the configurations here use are those every server version knows;
// the newer limits keep their defaults.
const char* const kNewerKeys[] = {"signOnAddressDelayMaxMilliseconds",
                                  "acceptPauseMilliseconds",
                                  "unauthenticatedStart",
                                  "unauthenticatedDropPercent",
                                  "maxUnauthenticated",
                                  "penaltyNoRequestSeconds",
                                  "penaltyMinSeconds",
                                  "penaltyMaxSeconds",
                                  "integratedSignOnThreads",
                                  "signOnFailuresPerSecond",
                                  "signOnFailureBurst",
                                  "signOnCheckThreads",
                                  "signOnGraceSeconds",
                                  "signOnGracePressureSeconds",
                                  "trustedRelayAddresses"};

struct Context {
    std::string binary, label, dir;
    bool current = false;  // the server of this tree, which knows the newer keys
    json sample;
    Credentials alice;
};

// User and system time of a process in clock ticks, taken from fields 14 and 15 of its stat line.
// The program name in field 2 may itself hold spaces and parentheses, so counting starts behind
// the last ')'. Returns -1 when the process is gone.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    // Skipping two characters passes the ')' and the blank after it, so the first word read is
    // field 3, the state letter.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stol(field);
    }
    return ticks;
}

// The number that follows key in the status file, or -1 when the file or the key is missing. Words
// are compared whole, so key must carry its colon, as in "Threads:".
long statusValue(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            long value = 0;
            status >> value;
            return value;
        }
    }
    return -1;
}

// Counts the lines that contain part, or every line when part is empty. The size is summed over
// all lines, matching or not, with one byte added for each newline, and is added to what *bytes
// already holds, so the caller must start it at zero.
size_t countLines(const std::string& path, const std::string& part, size_t* bytes = nullptr) {
    std::ifstream log(path);
    size_t n = 0;
    for (std::string line; std::getline(log, line);) {
        if (bytes) *bytes += line.size() + 1;
        n += part.empty() || line.find(part) != std::string::npos;
    }
    return n;
}

// The status of one answer, nothing when the stream ends first.
std::optional<uint16_t> statusOf(int fd, Layout layout) {
    Bytes head(256);
    if (!receiveAll(fd, head.data(), head.size())) return std::nullopt;
    const ResponseView view = readResponseHead(head, layout);
    // Shorter than a head, the unsigned subtraction below would wrap to a huge size; a length of
    // 300 leaves a body of 44. The body is read although only the status is wanted, so that the
    // next answer on this connection starts at its head.
    if (view.messageLength < 256) return std::nullopt;
    Bytes body(view.messageLength - 256u);
    if (!receiveAll(fd, body.data(), body.size())) return std::nullopt;
    return view.status;
}

// Bounds each single receive, not a whole exchange: past the limit recv fails instead of blocking.
// 2500 ms becomes 2 s and 500000 microseconds.
void setReceiveLimit(int fd, milliseconds limit) {
    timeval t{limit.count() / 1000, (limit.count() % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// A fresh copy for each row, so what a row changes does not reach the next one. Erasing a key the
// sample lacks does nothing.
json baseConfig(const Context& ctx) {
    json config = ctx.sample;
    for (const char* key : kNewerKeys) config.erase(key);
    return config;
}

// Holds 200 silent connections against a server allowed 64 descriptors, measures its processor use
// for 1.5 s, then probes until a new client is answered or 10 s have passed.
void exhaustion(const Context& ctx) {
    json config = baseConfig(ctx);
    // The held connections never send a request. Two seconds is well below the 10 s the probes go
    // on, so a server that enforces this limit can recover within the measured time.
    config["firstRequestTimeoutSeconds"] = 2;
    const std::string log = ctx.dir + "/exhaustion.log";
    Server server = spawn(ctx.binary, writeConfig(ctx.dir, "exhaustion.json", config), log, {}, 64);
    std::vector<int> held;
    // A failed connect is kept as a negative entry, which the closing loop passes over.
    for (size_t i = 0; i < 200; ++i) held.push_back(connectFrom(sourceAddress(i), server.port));
    const long before = cpuTicks(server.pid);
    std::this_thread::sleep_for(milliseconds(1500));
    // Share of one processor: 150 ticks at 100 ticks a second are 1.5 s of work in 1.5 s, which
    // gives 1.0 and is printed as 100 %.
    const double cpu = double(cpuTicks(server.pid) - before) / double(sysconf(_SC_CLK_TCK)) / 1.5;
    const Clock::time_point start = Clock::now();
    bool served = false;
    // Each probe uses a new connection, since what is measured is whether the server can accept
    // again; a connection that opens but gets no answer does not count.
    while (!served && secondsSince(start) < 10) {
        const int fd = connectFrom("127.0.0.1", server.port);
        served = fd >= 0 && sendAll(fd, request(Layout::legacy, 18, "probe", 206)) &&
                 readAnswer(fd, Layout::legacy);
        if (fd >= 0) close(fd);
        if (!served) std::this_thread::sleep_for(milliseconds(50));
    }
    const double waited = secondsSince(start);
    // The probe clock started after the 1.5 s of measuring, so that time is added back.
    const double lasted = 1.5 + waited;
    for (int fd : held) {
        if (fd >= 0) close(fd);
    }
    // The server is stopped before its log is read, so the count covers its whole run.
    stopServer(server);
    size_t bytes = 0;
    const size_t lines = countLines(log, "out of file descriptors", &bytes);
    std::printf(
        "%s descriptor exhaustion (64 descriptors, 200 held): %.0f %% CPU, %zu lines "
        "\"out of file descriptors\" (log %.1f kB) in the %.1f s it lasted; a client served "
        "%.2f s after the first 1.5 s%s\n",
        ctx.label.c_str(), cpu * 100, lines, bytes / 1e3, lasted, waited,
        served ? "" : " (NOT served)");
}

// A connection sending one request and reading its answer, from source.
bool probeFrom(const std::string& source, uint16_t port) {
    const int fd = connectFrom(source, port);
    if (fd < 0) return false;
    setReceiveLimit(fd, milliseconds(5000));
    const bool ok =
        sendAll(fd, request(Layout::legacy, 18, "probe", 206)) && readAnswer(fd, Layout::legacy);
    close(fd);
    return ok;
}

// A whole session from source within limit; its time in ms, or -1.
double sessionFrom(const std::string& source, uint16_t port, const Credentials& who,
                   milliseconds limit = milliseconds(5000)) {
    const Clock::time_point start = Clock::now();
    const int fd = connectFrom(source, port);
    if (fd < 0) return -1;
    setReceiveLimit(fd, limit);
    const bool ok = session(fd, who, false);
    close(fd);
    const double ms = secondsSince(start) * 1000;
    return ok && ms < double(limit.count()) ? ms : -1;
}

void storm(const Context& ctx) {
    json config = baseConfig(ctx);
    const std::string log = ctx.dir + "/storm.log";
    Server server = spawn(ctx.binary, writeConfig(ctx.dir, "storm.json", config), log);
    std::atomic<bool> stop{false};
    // 1100 connections from 17 addresses, each reopened the moment it is dropped.
    std::thread attack([&] {
        std::vector<int> fds(1100, -1);
        while (!stop) {
            for (size_t i = 0; i < fds.size() && !stop; ++i) {
                bool gone = fds[i] < 0;
                if (!gone) {
                    pollfd p{fds[i], POLLIN, 0};
                    uint8_t byte;
                    gone = poll(&p, 1, 0) > 0 && recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0;
                }
                if (gone) {
                    if (fds[i] >= 0) close(fds[i]);
                    fds[i] = connectFrom("127.0.200." + std::to_string(1 + i % 17), server.port);
                }
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    });
    // 20 real sessions, each from a clean address of its own, one a second.
    size_t served = 0;
    double worst = 0;
    std::this_thread::sleep_for(milliseconds(500));
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point next = Clock::now() + milliseconds(1000);
        const double ms = sessionFrom("127.0.204." + std::to_string(1 + i), server.port, ctx.alice);
        served += ms >= 0;
        if (ms >= 0) worst = std::max(worst, ms);
        std::this_thread::sleep_until(next);
    }
    stop = true;
    attack.join();
    stopServer(server);
    std::printf(
        "%s reconnect storm (1100 connections from 17 addresses, 20 s): %zu of 20 real "
        "sessions from clean addresses served within 5 s (slowest %.0f ms); %zu addresses "
        "penalized\n",
        ctx.label.c_str(), served, worst, countLines(log, "penalized for"));
}

void spraying(const Context& ctx) {
    json config = baseConfig(ctx);
    Server server =
        spawn(ctx.binary, writeConfig(ctx.dir, "spray.json", config), ctx.dir + "/spray.log");
    // 50 addresses, each trying the next of 200 names on a fresh connection.
    std::atomic<bool> stop{false};
    std::atomic<size_t> early{0}, late{0};
    std::atomic<size_t> nextName{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int a = 0; a < 50; ++a) {
        threads.emplace_back([&, a] {
            while (!stop) {
                const int fd = connectFrom("127.0.201." + std::to_string(1 + a), server.port);
                if (fd < 0) break;
                setReceiveLimit(fd, milliseconds(10000));
                const Credentials guess{"user" + std::to_string(nextName++ % 200), "guess",
                                        ctx.alice.keyPhrase};
                Bytes bytes = signOnRequest(guess);
                // The user field names one of 200 names; alice among them.
                if (sendAll(fd, bytes) && statusOf(fd, Layout::extended)) {
                    (secondsSince(start) < 10 ? early : late)++;
                }
                close(fd);
            }
        });
    }
    std::this_thread::sleep_for(milliseconds(40000));
    stop = true;
    // Counted now: answers that come in while the attackers wind down are not.
    const size_t first = early, next = late;
    for (std::thread& t : threads) t.join();
    stopServer(server);
    std::printf(
        "%s password spraying (200 names from 50 addresses): %.1f guesses/s in the first "
        "10 s, %.1f guesses/s in the next 30 s, %.1f guesses/s in all\n",
        ctx.label.c_str(), first / 10.0, next / 30.0, (first + next) / 40.0);
}

// Fifty threads send wrong passwords for alice while she signs on from another address with the
// right one. The figures show whether guessing against her name keeps her out or slows her down.
void lockout(const Context& ctx) {
    json config = baseConfig(ctx);
    Server server =
        spawn(ctx.binary, writeConfig(ctx.dir, "lockout.json", config), ctx.dir + "/lockout.log");
    std::atomic<bool> stop{false};
    std::atomic<size_t> guesses{0};
    std::vector<std::thread> attackers;
    for (int a = 0; a < 50; ++a) {
        attackers.emplace_back([&, a] {
            while (!stop) {
                const int fd = connectFrom("127.0.202." + std::to_string(1 + a % 5), server.port);
                if (fd < 0) break;
                setReceiveLimit(fd, milliseconds(10000));
                const Credentials guess{ctx.alice.user, "guess-" + std::to_string(a),
                                        ctx.alice.keyPhrase};
                // The connection is used again for as long as the server answers on it; when it is
                // closed or times out, the outer loop opens a new one.
                while (!stop && sendAll(fd, signOnRequest(guess)) &&
                       statusOf(fd, Layout::extended)) {
                    ++guesses;
                }
                close(fd);
            }
        });
    }
    // The guessing gets a lead of 2 s before her first try. The guesses made in that time are
    // subtracted, so the rate covers only the measured stretch.
    std::this_thread::sleep_for(milliseconds(2000));
    const size_t guessesBefore = guesses;
    size_t ok = 0, failed = 0;
    std::vector<double> waits;
    const Clock::time_point start = Clock::now();
    while (secondsSince(start) < 15) {
        const Clock::time_point attempt = Clock::now();
        const int fd = connectFrom("127.0.0.1", server.port);
        bool served = false;
        if (fd >= 0) {
            // Long enough that an answer the server holds back shows up as a long wait and not as
            // a failed session.
            setReceiveLimit(fd, milliseconds(30000));
            served = session(fd, ctx.alice, false);
            close(fd);
        }
        // Failed tries are in the list too, so median and worst cover every attempt, connecting
        // included.
        waits.push_back(secondsSince(attempt) * 1000);
        (served ? ok : failed)++;
        std::this_thread::sleep_for(milliseconds(500));
    }
    // Taken while the guessing still runs, and divided by the time really passed, since her last
    // session may end after the 15 s.
    const double attackRate = double(guesses - guessesBefore) / secondsSince(start);
    stop = true;
    for (std::thread& t : attackers) t.join();
    stopServer(server);
    std::sort(waits.begin(), waits.end());
    std::printf(
        "%s lockout (50 connections from 5 addresses guessing her password, 15 s): %zu of "
        "%zu of her sessions served, median %.1f ms, worst %.1f ms; the attack got %.1f "
        "guesses/s\n",
        ctx.label.c_str(), ok, ok + failed, waits[waits.size() / 2], waits.back(), attackRate);
}

// Hashes a password with a new salt. With no random bytes given, the library gathers its own, and
// a count of 0 picks its default cost. Returns an empty string on failure; crypt_r may report one
// with a text beginning with '*', hence the test for '$'.
std::string yescrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return {};
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), salt, data.get());
    return hash != nullptr && hash[0] == '$' ? hash : "";
}

// Behind a shared address (a NAT): 20 connections from it that send nothing,
// then a real user there signs on.
void sharedEmpty(const Context& ctx) {
    json config = baseConfig(ctx);
    Server server =
        spawn(ctx.binary, writeConfig(ctx.dir, "nat.json", config), ctx.dir + "/nat.log");
    std::vector<int> empty;
    for (int i = 0; i < 20; ++i) empty.push_back(connectFrom("127.0.205.1", server.port));
    for (int fd : empty) {
        if (fd >= 0) close(fd);
    }
    std::this_thread::sleep_for(milliseconds(300));
    const Clock::time_point start = Clock::now();
    bool served = false;
    while (!served && secondsSince(start) < 30) {
        served = sessionFrom("127.0.205.1", server.port, ctx.alice) >= 0;
        if (!served) std::this_thread::sleep_for(milliseconds(250));
    }
    stopServer(server);
    std::printf("%s 20 empty connections from her shared address: she is served after %.1f s%s\n",
                ctx.label.c_str(), secondsSince(start), served ? "" : " (NOT within 30 s)");
}

// Six wrong guesses for bob from a shared address, then alice signs on from it.
void sharedGuesses(const Context& ctx) {
    json config = baseConfig(ctx);
    Server server = spawn(ctx.binary, writeConfig(ctx.dir, "nat-guess.json", config),
                          ctx.dir + "/nat-guess.log");
    const Credentials bob{config["users"][1]["name"], "guess", ctx.alice.keyPhrase};
    for (int i = 0; i < 6; ++i) {
        const int fd = connectFrom("127.0.206.1", server.port);
        if (fd < 0) continue;
        setReceiveLimit(fd, milliseconds(30000));
        sendAll(fd, signOnRequest(bob));
        statusOf(fd, Layout::extended);
        close(fd);
    }
    const double ms = sessionFrom("127.0.206.1", server.port, ctx.alice, milliseconds(30000));
    stopServer(server);
    std::printf(
        "%s 6 wrong guesses for bob from a shared address: alice's session from it "
        "takes %.0f ms\n",
        ctx.label.c_str(), ms);
}

// Connections that probe once and then wait, filling an address or the server;
// real sessions beside them.
void probedCrowd(const Context& ctx, const char* what, size_t count, int addresses,
                 const std::string& realPrefix, int reals) {
    json config = baseConfig(ctx);
    Server server =
        spawn(ctx.binary, writeConfig(ctx.dir, "probed.json", config), ctx.dir + "/probed.log");
    std::vector<int> held;
    for (size_t i = 0; i < count; ++i) {
        const int fd =
            connectFrom("127.0.207." + std::to_string(1 + i % size_t(addresses)), server.port);
        if (fd < 0) continue;
        setReceiveLimit(fd, milliseconds(2000));
        if (sendAll(fd, request(Layout::legacy, 18, "probe", 206)) &&
            readAnswer(fd, Layout::legacy)) {
            held.push_back(fd);
        } else {
            close(fd);
        }
    }
    const size_t probed = held.size();
    std::this_thread::sleep_for(milliseconds(3000));  // held a while, as a crowd that stays
    size_t served = 0;
    double worst = 0;
    for (int i = 0; i < reals; ++i) {
        const double ms = sessionFrom(realPrefix + std::to_string(1 + i), server.port, ctx.alice);
        served += ms >= 0;
        worst = std::max(worst, ms);
        std::this_thread::sleep_for(milliseconds(200));
    }
    for (int fd : held) close(fd);
    stopServer(server);
    std::printf(
        "%s %s (%zu probed and held 3 s): %zu of %d real sessions served within 5 s "
        "(slowest %.0f ms)\n",
        ctx.label.c_str(), what, probed, served, reals, worst);
}

void sharedProbes(const Context& ctx) {
    // The real user shares the first address of the crowd.
    probedCrowd(ctx, "64 connections from her shared address, each after one probe", 64, 1,
                "127.0.207.", 1);
}

void keptAlive(const Context& ctx) {
    probedCrowd(ctx, "709 connections kept from 15 addresses with one probe each", 709, 15,
                "127.0.208.", 15);
}

// The console's address: wrong guesses through it, then real users' sessions.
void relay(const Context& ctx) {
    json config = baseConfig(ctx);
    if (ctx.current) config["trustedRelayAddresses"] = {"127.0.209.1"};
    Server server =
        spawn(ctx.binary, writeConfig(ctx.dir, "relay.json", config), ctx.dir + "/relay.log");
    // Seven wrong guesses, each for another name, and the empty connections a
    // console leaves when its users close their pages.
    for (int i = 0; i < 7; ++i) {
        const int fd = connectFrom("127.0.209.1", server.port);
        if (fd < 0) continue;
        setReceiveLimit(fd, milliseconds(30000));
        sendAll(fd, signOnRequest({"user" + std::to_string(i), "guess", ctx.alice.keyPhrase}));
        statusOf(fd, Layout::extended);
        close(fd);
    }
    for (int i = 0; i < 20; ++i) {
        const int fd = connectFrom("127.0.209.1", server.port);
        if (fd >= 0) close(fd);
    }
    std::this_thread::sleep_for(milliseconds(300));
    size_t served = 0;
    double worst = 0;
    for (int i = 0; i < 5; ++i) {
        const double ms = sessionFrom("127.0.209.1", server.port, ctx.alice, milliseconds(15000));
        served += ms >= 0;
        worst = std::max(worst, ms);
    }
    stopServer(server);
    std::printf(
        "%s through the console's address after 7 wrong guesses and 20 empty "
        "connections%s: %zu of 5 sessions served within 15 s (slowest %.0f ms)\n",
        ctx.label.c_str(), ctx.current ? " (a trusted relay)" : "", served, worst);
}

std::string yescrypt(const std::string& password);

// A signed-on user's environment requests while 400 clients sign on at once
// with a hashed password; threads: the checking threads (0: the server's
// default; ignored by a server that checks on its loop).
void hashedStorm(const Context& ctx, unsigned threads) {
    json config = baseConfig(ctx);
    config["users"][1]["passwordHash"] = yescrypt(config["users"][1]["password"]);
    const Credentials bob{config["users"][1]["name"], config["users"][1]["password"],
                          ctx.alice.keyPhrase};
    config["users"][1].erase("password");
    if (ctx.current && threads != 0) config["signOnCheckThreads"] = threads;
    Server server =
        spawn(ctx.binary, writeConfig(ctx.dir, "hashed.json", config), ctx.dir + "/hashed.log");
    const int her = connectFrom("127.0.0.1", server.port);
    setReceiveLimit(her, milliseconds(30000));
    if (!sendAll(her, signOnRequest(ctx.alice)) || !readAnswer(her, Layout::extended)) {
        std::printf("%s hashed sign-on storm: she could not sign on\n", ctx.label.c_str());
        stopServer(server);
        return;
    }
    std::vector<int> crowd;
    for (size_t i = 0; i < 400; ++i) crowd.push_back(connectFrom(sourceAddress(i), server.port));
    std::atomic<bool> over{false};
    std::vector<double> waits;
    std::thread user([&] {
        const Bytes env = request(Layout::extended, 12, ctx.alice.user, 206);
        while (!over) {
            const Clock::time_point sent = Clock::now();
            if (!sendAll(her, env) || !readAnswer(her, Layout::extended)) break;
            waits.push_back(secondsSince(sent) * 1000);
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    const Bytes bytes = signOnRequest(bob);
    const Clock::time_point start = Clock::now();
    for (int fd : crowd) {
        if (fd >= 0) sendAll(fd, bytes);
    }
    size_t signedOn = 0;
    for (int fd : crowd) {
        if (fd < 0) continue;
        setReceiveLimit(fd, milliseconds(60000));
        signedOn += readAnswer(fd, Layout::extended);
    }
    const double storm = secondsSince(start);
    over = true;
    user.join();
    for (int fd : crowd) {
        if (fd >= 0) close(fd);
    }
    close(her);
    stopServer(server);
    // One hash here, for the ideal the storm is measured against.
    const Clock::time_point hashStart = Clock::now();
    (void)yescrypt("stand-in");
    const double hashMs = secondsSince(hashStart) * 1000;
    std::sort(waits.begin(), waits.end());
    const double p99 =
        waits.empty() ? -1 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    const std::string how =
        !ctx.current ? "checked on the loop"
        : threads == 0
            ? "the default checking threads"
            : std::to_string(threads) + (threads == 1 ? " checking thread" : " checking threads");
    std::printf(
        "%s hashed sign-on storm (400 at once, %s): her environment requests p99 "
        "%.1f ms, max %.1f ms (%zu requests); %zu of 400 signed on in %.2f s (400 x "
        "%.1f ms hash = %.2f s of CPU)\n",
        ctx.label.c_str(), how.c_str(), p99, waits.empty() ? -1 : waits.back(), waits.size(),
        signedOn, storm, hashMs, 400 * hashMs / 1000);
}

void hashedStorms(const Context& ctx) {
    if (!ctx.current) {
        hashedStorm(ctx, 0);
        return;
    }
    for (unsigned threads : {1u, 2u, 4u, 0u}) hashedStorm(ctx, threads);
}

// Times refused sign-ons for an unknown name, a user with a plain password and one with a hashed
// password. Clear differences would tell a client which names exist. The sample must hold at least
// two users, the second with a plain password.
void timing(const Context& ctx) {
    json config = baseConfig(ctx);
    // The second user's password kept as a hash, the first's plain.
    config["users"][1]["passwordHash"] = yescrypt(config["users"][1]["password"]);
    // Erased only after the hash has been made from it.
    config["users"][1].erase("password");
    // No pacing in between: the time of each refusal alone.
    config["signOnFailureDelayMilliseconds"] = 1;
    config["signOnFailureDelayMaxMilliseconds"] = 1;
    Server server =
        spawn(ctx.binary, writeConfig(ctx.dir, "timing.json", config), ctx.dir + "/timing.log");
    size_t address = 0;
    auto median = [&](const std::string& user) {
        std::vector<double> times;
        for (int i = 0; i < 15; ++i) {
            const int fd = connectFrom("127.0.203." + std::to_string(1 + address++), server.port);
            const Bytes bytes = signOnRequest({user, "guess", ctx.alice.keyPhrase});
            // Started after connecting and building the request, so only sending, the server's
            // work and the answer are timed.
            const Clock::time_point start = Clock::now();
            if (sendAll(fd, bytes) && statusOf(fd, Layout::extended)) {
                times.push_back(secondsSince(start) * 1000);
            }
            close(fd);
        }
        std::sort(times.begin(), times.end());
        // Tries without an answer are left out; with all 15 answered this is the eighth smallest.
        // -1 means that none was answered.
        return times.empty() ? -1.0 : times[times.size() / 2];
    };
    const double unknown = median("nobody-here"), plain = median(config["users"][0]["name"]),
                 hashed = median(config["users"][1]["name"]);
    stopServer(server);
    std::printf(
        "%s timing of refusals (median of 15): unknown name %.2f ms, plain password "
        "%.2f ms, hashed password %.2f ms\n",
        ctx.label.c_str(), unknown, plain, hashed);
}

// How the program fares with path as its configuration: the first line of its
// error, or that it started, or that it was still there after two seconds.
std::string startWith(const Context& ctx, const std::string& path, double* seconds) {
    const std::string log = ctx.dir + "/config.log";
    // Carries the child's standard output, where a first byte is taken as the sign that the server
    // is up. Its error output goes to the log file.
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        FILE* file = std::fopen(log.c_str(), "w");
        if (file != nullptr) dup2(fileno(file), 2);
        close(out[0]);
        execl(ctx.binary.c_str(), ctx.binary.c_str(), "--config", path.c_str(), "--port", "0",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves out the flush of output buffers copied from
        // the parent, which would otherwise print pending text twice.
        _exit(127);
    }
    close(out[1]);
    // With nothing written yet, read must return at once, or a silent child would hold this loop
    // past its 2 s.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string result = "still starting after 2 s (killed)";
    int status = 0;
    while (secondsSince(start) < 2) {
        // Asked before the pipe is read, so a program that printed something and then ended within
        // the same step is reported by its error.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::ifstream errors(log);
            std::getline(errors, result);
            break;
        }
        char c;
        if (read(out[0], &c, 1) == 1) {
            result = "started";
            break;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    *seconds = secondsSince(start);
    close(out[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return result;
}

// Starts the server with four unusual configuration files and prints how long each took and what
// came of it.
void configFiles(const Context& ctx) {
    const std::string fifo = ctx.dir + "/fifo.json";
    // Nothing ever opens the FIFO for writing, so a program that simply opens it to read blocks
    // there until the 2 s are over. For a second server it already exists and is used again.
    mkfifo(fifo.c_str(), 0600);
    const std::string secret = ctx.dir + "/secret";
    // Not valid JSON, as the opening quote is never closed. The first error line is printed below,
    // so it shows whether the program repeats contents of a file it cannot parse.
    std::ofstream(secret) << "\"root:$6$SecretSalt$abcdef:19000:0:99999:7:::\n";
    chmod(secret.c_str(), 0600);
    const std::string large = ctx.dir + "/large.json";
    std::ofstream(large) << "";
    chmod(large.c_str(), 0600);
    // Growing the empty file fills it with NUL bytes without writing them: 100 shifted by 20 is
    // 104857600 bytes.
    std::filesystem::resize_file(large, 100u << 20);  // 100 MB of NUL bytes
    const std::string shared = ctx.dir + "/shared";
    std::filesystem::create_directory(shared);
    // Set apart from creating the directory, because the umask would take write permission away
    // there.
    chmod(shared.c_str(), 0777);
    const std::string inShared = writeConfig(shared, "c.json", baseConfig(ctx));
    for (const auto& [what, path] :
         {std::pair{"a FIFO", fifo}, std::pair{"a secret file", secret}, std::pair{"100 MB", large},
          std::pair{"in a world-writable directory", inShared}}) {
        double seconds = 0;
        const std::string result = startWith(ctx, path, &seconds);
        std::printf("%s configuration file, %s: %.2f s, %s\n", ctx.label.c_str(), what, seconds,
                    result.c_str());
    }
    std::filesystem::remove(large);
}

// Opens up to 1000 connections that each sign on once and then stay silent, reads what they cost
// the server in threads and address space, and watches how long it keeps them.
void integrated(const Context& ctx) {
    json config = baseConfig(ctx);
    config["users"][0]["integrated"] = true;
    Server server = spawn(ctx.binary, writeConfig(ctx.dir, "integrated.json", config),
                          ctx.dir + "/integrated.log", {"--test-integrated"});
    std::vector<int> fds;
    Bytes body(128, 0);
    put16(body, 0, 3600);
    for (size_t i = 0; i < 1000; ++i) {
        const int fd = connectFrom(sourceAddress(i), server.port);
        if (fd < 0) continue;
        // Only connections that got an answer are kept, so fewer than 1000 may be held.
        if (sendAll(fd, request(Layout::extended, 1, ctx.alice.user, 206, body)) &&
            statusOf(fd, Layout::extended)) {
            fds.push_back(fd);
        } else {
            close(fd);
        }
    }
    // Read before the wait below, while the server may still hold the connections. VmSize is in
    // kB, so dividing by 1e6 prints GB.
    const long threads = statusValue(server.pid, "Threads:");
    const long virtualKiB = statusValue(server.pid, "VmSize:");
    // How long they hold their slots: until the server closes them all (at most 10 s here).
    const Clock::time_point start = Clock::now();
    size_t open = fds.size();
    for (int fd : fds) setReceiveLimit(fd, milliseconds(10));
    while (open > 0 && secondsSince(start) < 10) {
        open = 0;
        for (int& fd : fds) {
            if (fd < 0) continue;
            uint8_t byte;
            // 0 is an orderly close by the server; a receive that times out counts as still open.
            // The -1 stored through the reference keeps later passes and the final loop from using
            // the descriptor again.
            if (recv(fd, &byte, 1, 0) == 0) {
                close(fd);
                fd = -1;
            } else {
                ++open;
            }
        }
    }
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
    stopServer(server);
    std::printf(
        "%s integrated sign-ons (1000 held after the answer): %ld server threads, %.1f "
        "GB virtual; %zu still held after %.1f s\n",
        ctx.label.c_str(), threads, virtualKiB / 1e6, open, secondsSince(start));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SAMPLE_CONFIG SERVER_BINARY [OLD_SERVER_BINARY]\n",
                     argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
    std::string dirName =
        (std::filesystem::temp_directory_path() / "tvbase-attack-XXXXXX").string();
    if (mkdtemp(dirName.data()) == nullptr) return 1;
    const json sample = json::parse(std::ifstream(argv[1]));
    std::vector<Context> servers;
    for (int i = 2; i < argc; ++i) {
        Context ctx;
        ctx.binary = argv[i];
        ctx.label = argc == 3 ? "" : (i == 2 ? "[now]   " : "[before]");
        ctx.current = i == 2;
        ctx.dir = dirName;
        ctx.sample = sample;
        ctx.alice = {sample["users"][0]["name"], sample["users"][0]["password"],
                     sample["wrappingKeyPhrase"]};
        servers.push_back(ctx);
    }
    // Row by row, each against every server given, so the figures of a row
    // stand together.
    for (auto row : {exhaustion, storm, spraying, lockout, sharedEmpty, sharedGuesses, sharedProbes,
                     keptAlive, relay, hashedStorms, timing, configFiles, integrated}) {
        for (auto it = servers.rbegin(); it != servers.rend(); ++it) row(*it);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dirName);
    return 0;
}
