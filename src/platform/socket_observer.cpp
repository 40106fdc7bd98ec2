/*
 * Keeps one process-wide observer pointer and passes it the bytes that a send or recv moved.
 */
#include "platform/socket_observer.h"

#include <atomic>

namespace tvbase::platform {

namespace {
std::atomic<const SocketObserver*> socketObserver{nullptr};
}  // namespace

void observeSocketCall(bool sending, SocketHandle socket, const void* data, int count) {
    const SocketObserver* observer = socketObserver.load();
    if (observer == nullptr || count <= 0) return;
    // The callbacks may make socket calls of their own, so the caller's error is saved and put
    // back afterwards.
    const int error = wsaGetLastError();
    if (sending && observer->sent) observer->sent(observer->user, socket, data, count);
    if (!sending && observer->received) observer->received(observer->user, socket, data, count);
    wsaSetLastError(error);
}

void setSocketObserver(const SocketObserver* observer) {
    socketObserver.store(observer);
}

}  // namespace tvbase::platform
