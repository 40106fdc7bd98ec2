// The Linux code page 932 sort key on any bytes: the first input byte picks the
// room (past it, the key's own length less up to three bytes, or a small room),
// the rest is the text, its length given (with NULs and lead bytes anywhere, a
// lead byte last). The key is made whole or not at all, never past its room,
// and never from a byte past the text (the fuzzer's sanitizers see that); the
// text split in two orders its halves the same way by their keys both ways
// round, and a text equals itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/sort_key.h"

namespace {

using tvbase::platform::sort_key::codePage932;

int order(const std::vector<uint8_t>& a, int la, const std::vector<uint8_t>& b, int lb) {
    const int c = std::memcmp(a.data(), b.data(), static_cast<size_t>(la < lb ? la : lb));
    return c != 0 ? (c < 0 ? -1 : 1) : (la > lb) - (la < lb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int pick = data[0];
    const size_t textBytes = size - 1;
    // A text of its own, so that a read past it is a heap overflow.
    std::vector<char> text(data + 1, data + size);
    const int room = static_cast<int>(8 * textBytes + 16);
    std::vector<uint8_t> whole(static_cast<size_t>(room));
    const int full = codePage932(text.data(), static_cast<int>(textBytes), whole.data(), room);
    if (full <= 0 || full > room) std::abort();  // any text has a key in this room
    const int capacity = pick < 128 ? full - (pick % 4) : pick % 64;
    if (capacity >= 0) {
        std::vector<uint8_t> key(static_cast<size_t>(capacity) + 16, 0xA5);
        const int got = codePage932(text.data(), static_cast<int>(textBytes), key.data(), capacity);
        if (got != (capacity >= full ? full : 0)) std::abort();
        for (size_t at = static_cast<size_t>(capacity); at < key.size(); ++at) {
            if (key[at] != 0xA5) std::abort();
        }
        if (got > 0 && std::memcmp(key.data(), whole.data(), static_cast<size_t>(got)) != 0) {
            std::abort();
        }
    }
    const size_t half = textBytes / 2;
    std::vector<char> first(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<char> second(text.begin() + static_cast<std::ptrdiff_t>(half), text.end());
    std::vector<uint8_t> ka(8 * half + 16), kb(8 * (textBytes - half) + 16);
    const int la =
        codePage932(first.data(), static_cast<int>(half), ka.data(), static_cast<int>(ka.size()));
    const int lb = codePage932(second.data(), static_cast<int>(second.size()), kb.data(),
                               static_cast<int>(kb.size()));
    if (la <= 0 || lb <= 0) std::abort();
    if (order(ka, la, kb, lb) != -order(kb, lb, ka, la)) std::abort();
    if (order(ka, la, ka, la) != 0) std::abort();
    return 0;
}
