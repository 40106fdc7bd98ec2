// The seam's socket observer: it is told exactly what each send and recv moved,
// after the call, on both builds, and leaves the call's result and last error as
// they were.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/socket_hooks.h"

namespace tvbase {
namespace {

// Both callbacks share one Seen through the user pointer. The strings keep the bytes in the order
// reported, and calls counts sends and receives together.
struct Seen {
    std::string sent, received;
    int calls = 0;
};

void onSent(void* user, platform::SocketHandle, const void* data, int count) {
    auto* seen = static_cast<Seen*>(user);
    seen->sent.append(static_cast<const char*>(data), static_cast<size_t>(count));
    ++seen->calls;
    platform::wsaSetLastError(12345);  // must not reach the caller
}

void onReceived(void* user, platform::SocketHandle, const void* data, int count) {
    auto* seen = static_cast<Seen*>(user);
    seen->received.append(static_cast<const char*>(data), static_cast<size_t>(count));
    ++seen->calls;
    platform::wsaSetLastError(12345);
}

class SocketObserver : public ::testing::Test {
  protected:
    // The observer is registered by address, and it in turn points at seen_. Both are fixture
    // members so that they outlast the test body, and TearDown unregisters before they go.
    void SetUp() override { platform::setSocketObserver(&observer_); }
    void TearDown() override { platform::setSocketObserver(nullptr); }
    Seen seen_;
    platform::SocketObserver observer_{onSent, onReceived, &seen_};
};

TEST_F(SocketObserver, SeesWhatEachCallMovedNotWhatItWasOffered) {
    test::ScriptedSocket socket;
    // Five bytes are offered but the script takes 3, so the observer must get "hel". Five bytes
    // wait and the buffer holds 8, but recv is scripted to deliver 2, so it must get "ab".
    socket.onSend({3});
    socket.feed({'a', 'b', 'c', 'd', 'e'});
    socket.onRecv({2});
    const char data[] = "hello";
    // Starts from zero so that the 12345 set inside the callbacks would show up in the checks
    // below.
    platform::wsaSetLastError(0);
    EXPECT_EQ(platform::send(7, data, 5), 3);
    EXPECT_EQ(platform::wsaGetLastError(), 0);
    char buffer[8] = {};
    EXPECT_EQ(platform::recv(7, buffer, sizeof buffer), 2);
    EXPECT_EQ(platform::wsaGetLastError(), 0);
    EXPECT_EQ(seen_.sent, "hel");
    EXPECT_EQ(seen_.received, "ab");
}

TEST_F(SocketObserver, IsNotToldOfFailedCallsAndLeavesTheirError) {
    test::ScriptedSocket socket;
    // The second number is the error. When it is nonzero the scripted call fails and the count is
    // not used.
    socket.onSend({0, 10054});
    socket.onRecv({0, 10060});
    EXPECT_EQ(platform::send(7, "x", 1), platform::kSocketError);
    EXPECT_EQ(platform::wsaGetLastError(), 10054);
    char buffer[4];
    EXPECT_EQ(platform::recv(7, buffer, sizeof buffer), platform::kSocketError);
    EXPECT_EQ(platform::wsaGetLastError(), 10060);
    EXPECT_EQ(seen_.calls, 0);
}

TEST_F(SocketObserver, RemovedItSeesNothing) {
    platform::setSocketObserver(nullptr);
    test::ScriptedSocket socket;
    // No answer is scripted, so the socket accepts all 3 bytes.
    EXPECT_EQ(platform::send(7, "abc", 3), 3);
    EXPECT_EQ(seen_.calls, 0);
}

}  // namespace
}  // namespace tvbase
