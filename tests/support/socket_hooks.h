// Scripted stand-ins for send and recv, installed through the seam, to make the
// transport meet partial sends, passing buffer shortages and errors on demand.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/platform.h"
#include "support/wire_bytes.h"

namespace tvbase::test {

class ScriptedSocket {
  public:
    // One answer of a send or recv call: accept (or deliver) up to count bytes,
    // or fail with a Winsock error.
    struct Answer {
        int count;
        int error = 0;
    };

    ScriptedSocket();
    ~ScriptedSocket();

    // Unscripted calls accept (deliver) at most this many bytes; 0: no limit.
    void limitEachSend(int count) { sendLimit_ = count; }
    void limitEachRecv(int count) { recvLimit_ = count; }

    void onSend(Answer answer) { sendAnswers_.push_back(answer); }
    void onRecv(Answer answer) { recvAnswers_.push_back(answer); }
    // Bytes that recv delivers, in the pieces the recv answers allow.
    void feed(const Bytes& bytes) { incoming_.insert(incoming_.end(), bytes.begin(), bytes.end()); }

    const Bytes& sent() const { return sent_; }
    // Bytes fed but never received.
    size_t unread() const { return incoming_.size(); }
    int sendCalls() const { return sendCalls_; }
    int recvCalls() const { return recvCalls_; }

  private:
    static int send(void* user, platform::SocketHandle, const void* data, int length);
    static int recv(void* user, platform::SocketHandle, void* buffer, int length);

    platform::SocketHooks hooks_;
    std::deque<Answer> sendAnswers_, recvAnswers_;
    std::deque<uint8_t> incoming_;
    Bytes sent_;
    int sendCalls_ = 0, recvCalls_ = 0;
    int sendLimit_ = 0, recvLimit_ = 0;
};

}  // namespace tvbase::test
