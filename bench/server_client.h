// A client of tvbase-server run as its own process over loopback, for the
// load and attack benchmarks: start and stop the program, connect from a chosen
// loopback address, whole conversations written from the byte tables.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/wire_bytes.h"
#include "wrap/password_wrap.h"

namespace tvbase::bench {

using namespace tvbase::test;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Drives a server program from outside: a child process is started, its port is read from its
// output, and blocking loopback sockets carry requests to it. spawn gives the port that
// connectFrom needs; session then runs the conversation, sending with sendAll and checking each
// answer with readAnswer before the next request goes out. Callers close the sockets and end the
// child with stopServer.
inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A set pid does not mean a usable server: when the program dies before its line, spawn still
// returns the pid with port 0, so callers test port.
struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
};

// Starts the program and waits for its "listening on" line; port 0 when it
// did not start. files: a descriptor limit (soft and hard) for it, 0 for none.
inline Server spawn(const std::string& binary, const std::string& config,
                    const std::string& logPath, std::vector<std::string> extra = {},
                    rlim_t files = 0) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (files != 0) {
            rlimit limit{files, files};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        dup2(out[1], 1);
        FILE* log = std::fopen(logPath.c_str(), "w");
        if (log != nullptr) dup2(fileno(log), 2);
        close(out[0]);
        std::vector<std::string> args = {binary, "--config", config, "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // _exit leaves alone the stdio buffers that fork copied from the parent; exit would flush
        // them a second time.
        _exit(127);
    }
    // The parent has to drop its copy of the write end: otherwise the read below would never see
    // end of file when the child dies early, and spawn would hang.
    close(out[1]);
    Server server;
    server.pid = pid;
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const size_t colon = line.rfind(':');
    if (colon != std::string::npos) server.port = uint16_t(std::atoi(line.c_str() + colon + 1));
    return server;
}

// Waits for the exit so that no zombie stays, then sets pid to -1, which makes a second call do
// nothing. The guard matters because kill takes 0 and negative pids as groups of processes.
inline void stopServer(Server& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

inline long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long value = 0;
            status >> value;
            return value;
        }
    }
    return -1;
}

// A loopback connection from source (127.x.y.z), or -1.
inline int connectFrom(const std::string& source, uint16_t port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // With these 30 s limits a silent peer makes recv or send fail, so the loops in receiveAll and
    // sendAll end instead of hanging.
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline std::string sourceAddress(size_t i) {
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

inline bool sendAll(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// A closed peer or a timeout part way gives false; a count of 0 succeeds without touching the
// socket, as for a response that is only a head.
inline bool receiveAll(int fd, uint8_t* data, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = recv(fd, data + got, count - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// Reads responses until moreFollows is 0; false on a refusal or a cut stream.
inline bool readAnswer(int fd, Layout layout) {
    for (;;) {
        Bytes head(256);
        if (!receiveAll(fd, head.data(), head.size())) return false;
        const ResponseView view = readResponseHead(head, layout);
        // messageLength includes the 256-byte head, so a smaller value would wrap in the unsigned
        // subtraction below.
        if (view.status != 0 || view.messageLength < 256) return false;
        Bytes body(view.messageLength - 256u);
        if (!receiveAll(fd, body.data(), body.size())) return false;
        if (view.moreFollows != 1) return true;
    }
}

struct Credentials {
    std::string user, password, keyPhrase;
};

inline Bytes signOnRequest(const Credentials& who) {
    char keyText[12] = {};
    char wrapped[89] = {};
    tvbase::deriveKeyText(who.keyPhrase.c_str(), keyText);
    tvbase::wrapPassword(keyText, who.password.c_str(), wrapped);
    Bytes body(256, 0);
    putText(body, 0, 65, who.user);
    putText(body, 130, 89, wrapped);
    return request(Layout::extended, 2, who.user, 206, body);
}

// A whole conversation on a connected socket.
inline bool session(int fd, const Credentials& who, bool lists = true) {
    // Only the probe uses the legacy layout; sign-on and the commands after it use the extended
    // one.
    if (!sendAll(fd, request(Layout::legacy, 18, "probe", 206)) || !readAnswer(fd, Layout::legacy))
        return false;
    if (!sendAll(fd, signOnRequest(who)) || !readAnswer(fd, Layout::extended)) return false;
    std::vector<uint16_t> commands = {12};
    if (lists) commands.insert(commands.end(), {14, 11});
    commands.push_back(99);
    for (uint16_t command : commands) {
        if (!sendAll(fd, request(Layout::extended, command, who.user, 206))) return false;
        if (!readAnswer(fd, Layout::extended)) return false;
    }
    return true;
}

// The temporary stream closes at the end of its statement, so the file is complete before a server
// is started on it. Mode 0600 keeps the passwords in it to the owner.
inline std::string writeConfig(const std::string& dir, const std::string& name,
                               const json& config) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << config.dump(1);
    chmod(path.c_str(), 0600);
    return path;
}

}  // namespace tvbase::bench
