// The server's half of the test plug-in's integrated sign-on (tests/plugin). That
// exchange proves nothing about who the user is: it exists to test and demonstrate
// the library's integrated path. So the reference server accepts it only for users
// whose configuration says "integrated": true, by the name in the preparation
// request's head.
//
// The plug-in sends a legacy head (name zero, messageLength 260, commandCode 100)
// and a 4-byte body, the wait time in seconds (u32 big-endian). The server answers
// with a legacy head whose status is the plug-in's result: 0 with messageLength 512
// and a 256-byte sign-on answer in the layout of the level it gave the preparation
// request, or kRefusedStatus with no body.
#pragma once

#include "config.h"
#include "integrated_signon.h"

namespace tvbase::server {

class TestPluginCompletion : public IntegratedSignOnCompletion {
  public:
    static constexpr uint16_t kTokenCommand = 100;
    static constexpr uint16_t kRefusedStatus = 13;

    explicit TestPluginCompletion(const ServerConfig& config) : config_(config) {}
    std::optional<std::string> complete(ConnectionStream& stream,
                                        const IntegratedSignOnRequest& request) override;

  private:
    ServerConfig config_;
};

}  // namespace tvbase::server
