/*
 * Stands in for the network by installing send and recv hooks that play back a script. Each call
 * takes the next queued answer, or falls back to the limit or the full length. Accepted bytes are
 * appended to sent_, and received bytes are taken from the front of incoming_.
 */
#include "support/socket_hooks.h"

#include <algorithm>

namespace tvbase::test {

// The hooks carry this object's address, so it must stay in place until the destructor uninstalls
// them.
ScriptedSocket::ScriptedSocket() : hooks_{&ScriptedSocket::send, &ScriptedSocket::recv, this} {
    platform::setSocketHooks(&hooks_);
}

ScriptedSocket::~ScriptedSocket() {
    platform::setSocketHooks(nullptr);
}

int ScriptedSocket::send(void* user, platform::SocketHandle, const void* data, int length) {
    auto* self = static_cast<ScriptedSocket*>(user);
    ++self->sendCalls_;
    // Unscripted calls accept everything, or their limit.
    Answer answer{self->sendLimit_ > 0 ? self->sendLimit_ : length};
    // A scripted answer replaces the limit as well: with a limit of 2, an answer of 4 still
    // accepts 4 of 5 bytes.
    if (!self->sendAnswers_.empty()) {
        answer = self->sendAnswers_.front();
        self->sendAnswers_.pop_front();
    }
    // A failing answer is used up but records no bytes.
    if (answer.error != 0) {
        platform::wsaSetLastError(answer.error);
        return platform::kSocketError;
    }
    const int count = std::min(answer.count, length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    self->sent_.insert(self->sent_.end(), bytes, bytes + count);
    return count;
}

int ScriptedSocket::recv(void* user, platform::SocketHandle, void* buffer, int length) {
    auto* self = static_cast<ScriptedSocket*>(user);
    ++self->recvCalls_;
    Answer answer{self->recvLimit_ > 0 ? self->recvLimit_ : length};
    if (!self->recvAnswers_.empty()) {
        answer = self->recvAnswers_.front();
        self->recvAnswers_.pop_front();
    }
    if (answer.error != 0) {
        platform::wsaSetLastError(answer.error);
        return platform::kSocketError;
    }
    // With nothing left to deliver the stream has ended.
    const int count = std::min({answer.count, length, static_cast<int>(self->incoming_.size())});
    auto* out = static_cast<uint8_t*>(buffer);
    // With 5 bytes waiting, an answer of 2 and room for 8, two are delivered and three stay for
    // the next call.
    for (int i = 0; i < count; ++i) {
        out[i] = self->incoming_.front();
        self->incoming_.pop_front();
    }
    return count;
}

}  // namespace tvbase::test
