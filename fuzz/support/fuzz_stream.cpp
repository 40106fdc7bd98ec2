/*
 * Plays the server's side of a socket from the fuzz input. The constructor spends the first two
 * bytes on chunk sizes and installs the hooks; take and recv then consume the same remaining bytes
 * in order, so a target must take its own parameters before calling the library. The object has to
 * outlive those calls, as the hooks point back into it.
 */
#include "fuzz_stream.h"

#include <algorithm>
#include <cstring>

namespace tvbase::fuzz {

FuzzStream::FuzzStream(const uint8_t* data, size_t size)
    : hooks_{&FuzzStream::send, &FuzzStream::recv, this}, data_(data), size_(size) {
    uint8_t byte = 0;
    // Adding one gives 1 to 256, so recv returns 0 for a non-zero length only when the input has
    // run out.
    if (take(&byte)) recvChunk_ = byte + 1;
    if (take(&byte)) sendChunk_ = byte;
    platform::setSocketHooks(&hooks_);
}

FuzzStream::~FuzzStream() { platform::setSocketHooks(nullptr); }

bool FuzzStream::take(uint8_t* out) {
    if (size_ == 0) return false;
    *out = *data_++;
    --size_;
    return true;
}

uint16_t FuzzStream::take16() {
    uint8_t high = 0, low = 0;
    take(&high);
    take(&low);
    return static_cast<uint16_t>(high << 8 | low);
}

int FuzzStream::send(void* user, platform::SocketHandle, const void*, int length) {
    auto* self = static_cast<FuzzStream*>(user);
    return self->sendChunk_ == 0 ? length : std::min(length, self->sendChunk_);
}

int FuzzStream::recv(void* user, platform::SocketHandle, void* buffer, int length) {
    auto* self = static_cast<FuzzStream*>(user);
    const size_t count = std::min({static_cast<size_t>(length), static_cast<size_t>(self->recvChunk_),
                                   self->size_});
    std::memcpy(buffer, self->data_, count);
    self->data_ += count;
    self->size_ -= count;
    return static_cast<int>(count);
}

}  // namespace tvbase::fuzz
