// The prepared answers the list benchmarks play from a loopback peer, shared by
// the Linux benchmark and the Windows benchmark program. Written from the byte
// layout of the heads (messageLength and moreFollows, big-endian), not with the
// library's own routines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// Head fields by layout: messageLength, moreFollows.
struct Offsets {
    size_t length, more;
};
constexpr Offsets kLegacy{24, 26}, kExtended{68, 70};

inline void put16(uint8_t* b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline uint16_t get16(const uint8_t* b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

inline void appendResponse(Bytes& out, const Offsets& at, const uint8_t* body, size_t size,
                           bool more) {
    const size_t start = out.size();
    out.resize(start + 256 + size, 0);
    put16(out.data() + start, at.length, static_cast<uint16_t>(256 + size));
    put16(out.data() + start, at.more, more ? 1 : 0);
    if (size) std::memcpy(out.data() + start + 256, body, size);
}

enum class NameSet {
    scrambled,     // "node-xy-01234.example" in random order
    sharedPrefix,  // "PRODUCTION-BATCH-east-01234", "PRODUCTION-BATCH-WEST-01234": 17 in common
};

inline const char* nameSetLabel(NameSet set) {
    return set == NameSet::scrambled ? "scrambled" : "shared_prefix";
}

// 32767 distinct names in random order (fixed seed), one of them "DEFAULT", in
// 1024 responses of 32 (the last one 31), legacy heads.
inline Bytes hostDefinitionAnswer(NameSet set) {
    std::vector<int> numbers(32767);
    for (int i = 0; i < 32767; ++i) numbers[static_cast<size_t>(i)] = i;
    std::mt19937 random(12345);
    std::shuffle(numbers.begin(), numbers.end(), random);
    Bytes answer, body;
    for (int r = 0; r < 1024; ++r) {
        const int n = r == 1023 ? 31 : 32;
        body.assign(static_cast<size_t>(n) * 128, 0);
        for (int i = 0; i < n; ++i) {
            const int number = numbers[static_cast<size_t>(r * 32 + i)];
            char* slot = reinterpret_cast<char*>(body.data() + 128 * i);
            if (number == 20000) {
                std::strcpy(slot, "DEFAULT");
            } else if (set == NameSet::scrambled) {
                std::snprintf(slot, 128, "node-%c%c-%05d.example", 'a' + number % 26,
                              'a' + number / 26 % 26, number);
            } else {
                std::snprintf(slot, 128, "PRODUCTION-BATCH-%s-%05d", number % 2 ? "east" : "WEST",
                              number / 2);
            }
        }
        appendResponse(answer, kLegacy, body.data(), body.size(), r != 1023);
    }
    return answer;
}

// 32767 long records (640 bytes) in 5462 responses of 6 (the last one 1),
// extended heads.
inline Bytes hostInfoAnswer() {
    Bytes record(640, 0), answer, body;
    int left = 32767;
    while (left > 0) {
        const int n = std::min(left, 6);
        body.clear();
        for (int i = 0; i < n; ++i) {
            const int number = 32767 - left + i;
            std::snprintf(reinterpret_cast<char*>(record.data()), 132, "host-%05d", number);
            std::snprintf(reinterpret_cast<char*>(record.data() + 136), 132, "text two %d", number);
            std::snprintf(reinterpret_cast<char*>(record.data() + 268), 132, "text three");
            record[400] = 0x20;
            record[401] = 0x01;
            record[415] = static_cast<uint8_t>(number);
            record[416] = 10;
            record[419] = static_cast<uint8_t>(number);
            record[424] = static_cast<uint8_t>(number & 7);
            for (int b = 428; b < 516; ++b) record[static_cast<size_t>(b)] = static_cast<uint8_t>(b + number);
            body.insert(body.end(), record.begin(), record.end());
        }
        left -= n;
        appendResponse(answer, kExtended, body.data(), body.size(), left > 0);
    }
    return answer;
}

}  // namespace bench
