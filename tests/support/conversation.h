// One scripted conversation: a test peer and a client socket connected to it, as
// the socket the server exports take. finish() closes the client first, so a peer
// still writing to a client that stopped reading never holds a test up.
#pragma once

#include <cstdint>
#include <vector>

#include "support/test_peer.h"
#include "support/wire_bytes.h"

namespace tvbase::test {

class Conversation {
  public:
    Conversation() = default;
    ~Conversation() { finish(); }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    TestPeer& peer() { return peer_; }

    // Starts the peer's script and connects; the handle to pass to an export.
    uint32_t connect() {
        peer_.start();
        socket_ = connectLoopback(peer_.port());
        return socket_;
    }

    // Closes the client, waits for the peer and returns what it received.
    std::vector<Bytes> finish() {
        if (socket_ != 0xFFFFFFFFu) closeClient(socket_);
        socket_ = 0xFFFFFFFFu;
        peer_.finish();
        return peer_.requests();
    }

  private:
    TestPeer peer_;
    uint32_t socket_ = 0xFFFFFFFFu;
};

}  // namespace tvbase::test
