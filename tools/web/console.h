// The console's web application: the JSON API under /api/, the static pages,
// the browser sessions and their server connections.
//
// Every browser session owns one client conversation (tools/client) with a
// server, opened at sign-on and closed at log-out or after the idle time. Calls
// on one connection follow each other (a per-session lock); the conversation
// keeps each list's Count and Data calls, and the sign-ons, apart from every
// other session's, as the library's process-wide state needs.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/session.h"
#include "tvbase.h"
#include "tvbase_door.h"

namespace tvbase::web {

struct SignOnInput;

struct ConsoleOptions {
    std::string defaultHost = "127.0.0.1";
    uint16_t defaultPort = door::kDefaultPort;
    std::string defaultUser;
    bool tls = false;
    std::chrono::seconds idleTimeout{900};
    int serverTimeoutSeconds = 15;  // each wait for the job server
    int maxSignOnFailures = 5;      // per address within the window
    std::chrono::seconds failureWindow{60};
};


class Console {
  public:
    explicit Console(ConsoleOptions options);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Reads every asset of `dir` (no subfolders) into memory; false with a
    // message when the folder holds no index.html.
    bool loadAssets(const std::filesystem::path& dir, std::string* error);
    void install(httplib::Server& server);
    // The fuzz harness stands in for the connect so that no input reaches the
    // network.
    void setConnector(client::Connector connector) { connector_ = std::move(connector); }
    // Ends every session (log-out and close); the program calls it on its way out.
    void closeAll();
    size_t sessionCount();

    struct Session;
    struct Asset {
        std::string type;
        std::string body;
    };

  private:
    std::shared_ptr<Session> sessionOf(const httplib::Request& req);
    bool stateChangeAllowed(const httplib::Request& req, const Session* session);
    void signOn(const httplib::Request& req, httplib::Response& res);
    void signOff(const httplib::Request& req, httplib::Response& res);
    void withSession(const httplib::Request& req, httplib::Response& res, bool changesState,
                     const std::function<void(Session&, httplib::Response&)>& body);
    void endSession(const std::shared_ptr<Session>& session, bool logOut);
    // A failed library call: the error document, and the session closed when the
    // connection can no longer be trusted.
    void libraryFailure(Session* session, int32_t code, bool signingOn, httplib::Response& res);
    bool throttled(const std::string& address, int* retryAfter);
    void recordFailure(const std::string& address);
    void reapIdle();

    ConsoleOptions options_;
    client::Connector connector_;
    std::map<std::string, Asset> assets_;

    std::mutex sessionsMutex_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;

    std::mutex throttleMutex_;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> failures_;


    std::mutex reaperMutex_;
    std::condition_variable reaperWake_;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace tvbase::web
