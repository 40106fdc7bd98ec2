// Plays a fuzzer's bytes as the server's side of a connection, through the seam's
// send and recv hooks: no socket, no timing, fully repeatable.
//
// Input layout: byte 0 sets how many bytes each recv may deliver (1 to 256; a
// server that dribbles or floods), byte 1 how many each send accepts (0 means
// all), and the rest is the stream the server sends. When it runs out the peer
// has closed the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tvbase::fuzz {

class FuzzStream {
public:
    FuzzStream(const uint8_t* data, size_t size);
    ~FuzzStream();
    FuzzStream(const FuzzStream&) = delete;
    FuzzStream& operator=(const FuzzStream&) = delete;

    // The rest of the input after the stream's own two bytes is the server's; a
    // harness may take bytes for its own choices first.
    bool take(uint8_t* out);
    uint16_t take16();

private:
    static int send(void* user, platform::SocketHandle, const void*, int length);
    static int recv(void* user, platform::SocketHandle, void* buffer, int length);

    platform::SocketHooks hooks_;
    const uint8_t* data_;
    size_t size_;
    int recvChunk_ = 256;
    int sendChunk_ = 0;
};

}  // namespace tvbase::fuzz
