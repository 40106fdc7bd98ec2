// The body decoders on raw bytes, with no socket: bodies built from the byte
// tables, cut short, filled to the last byte of a field, and empty. The caller's
// records are read back byte by byte at their published offsets.
#include "queries/body_decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>

#include "signon/signon_answer.h"
#include "support/wire_bytes.h"

namespace tvbase {
namespace {

using test::Bytes;

uint16_t le16(const void* record, size_t at) {
    const auto* p = static_cast<const uint8_t*>(record);
    return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}
uint32_t le32(const void* record, size_t at) {
    const auto* p = static_cast<const uint8_t*>(record);
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}
std::string textAt(const void* record, size_t at) {
    return reinterpret_cast<const char*>(static_cast<const uint8_t*>(record) + at);
}

TEST(EnvironmentBody, FieldsAtTheirOffsetsAndMissingBytesReadZero) {
    Bytes full(47, 0);
    full[0] = 0xAB;
    test::put16(full, 1, 0x0114);
    full[3] = 0xFE;  // bit 1 only, the other bits ignored
    for (int i = 0; i < 10; ++i) test::put32(full, 4 + 4 * i, 0x01020300u + i);
    full[44] = 0xCD;
    test::put16(full, 45, 0xBEEF);
    const struct {
        const char* what;
        size_t length;
        uint16_t number;
        bool values;
        uint8_t lastByte;
        uint16_t lastNumber;
    } cases[] = {{"whole body", 47, 0x0114, true, 0xCD, 0xBEEF},
                 {"cut inside lastNumber", 46, 0x0114, true, 0xCD, 0xBE00},
                 {"cut after the values", 44, 0x0114, true, 0, 0},
                 {"cut inside a value", 10, 0x0114, true, 0, 0},
                 {"cut inside the number", 2, 0x0100, true, 0, 0},
                 {"first byte only", 1, 0, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnvironmentRecord record;
        std::memset(&record, 0xEE, sizeof record);
        decodeEnvironment({full.data(), c.length}, &record);
        EXPECT_EQ(uint16_t{record.firstByte}, 0xAB);
        EXPECT_EQ(uint16_t{record.number}, c.number);
        for (size_t i = 0; i < 10; ++i) {
            // Only the bytes of the value that the body holds count.
            uint32_t expected = 0;
            for (size_t k = 0; k < 4; ++k)
                if (c.values && 4 + 4 * i + k < c.length)
                    expected |= static_cast<uint32_t>(full[4 + 4 * i + k]) << (24 - 8 * k);
            EXPECT_EQ(uint32_t{record.values[i]}, expected) << i;
        }
        EXPECT_EQ(record.flagBit0, 0);
        EXPECT_EQ(uint16_t{record.flagBit1}, c.length > 3 ? 1 : 0);
        EXPECT_EQ(record.lastByte, c.lastByte);
        EXPECT_EQ(uint16_t{record.lastNumber}, c.lastNumber);
        for (uint8_t b : record.reserved) EXPECT_EQ(b, 0);
    }
    // Below 20 the values stay zero whatever the body holds.
    test::put16(full, 1, 19);
    EnvironmentRecord record;
    decodeEnvironment(full, &record);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(uint32_t{record.values[i]}, 0u);
    EnvironmentRecord empty;
    std::memset(&empty, 0xEE, sizeof empty);
    decodeEnvironment({}, &empty);
    const EnvironmentRecord zero{};
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
}

TEST(WebServerInfoBody, BothFieldsAndACutNumber) {
    const Bytes body = {0x07, 0x00, 0x00, 0x20, 0xFB};
    const struct {
        size_t length;
        uint32_t number;
    } cases[] = {{5, 8443}, {4, 0x2000}, {1, 0}};
    for (const auto& c : cases) {
        WebServerInfo info{};
        decodeWebServerInfo({body.data(), c.length}, &info);
        EXPECT_EQ(uint8_t{info.infoByte}, 7);
        // The records are packed: fields are read by value, never bound by reference.
        EXPECT_EQ(uint32_t{info.infoNumber}, c.number) << c.length;
    }
}

Bytes hostInfoRecord(size_t size, uint8_t stateBits) {
    Bytes b(size, 0);
    test::putText(b, 0, 132, "host-one");
    test::put32(b, 132, 0x01020304);
    test::putText(b, 136, 132, "second");
    test::putText(b, 268, 132, "third");
    const uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15};
    if (size >= 416) std::memcpy(b.data() + 400, ipv6, 16);
    for (int i = 0; i < 4; ++i) b[416 + i] = static_cast<uint8_t>(10 + i);
    test::put32(b, 420, 0xA0B0C0D0);
    b[424] = stateBits;
    for (int i = 0; i < 10; ++i) test::put32(b, 428 + 4 * i, 0x10000000u + i);
    if (size >= 516)
        for (int i = 0; i < 48; ++i) b[468 + i] = static_cast<uint8_t>(0x40 + i);
    return b;
}

TEST(HostInfoRecord, StateBitsByPriority) {
    const struct {
        uint8_t bits, state;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 2}, {5, 1}, {6, 0}, {0xF8, 0}};
    for (const auto& c : cases) {
        HostInfoEntry entry{};
        decodeHostInfoRecord(hostInfoRecord(512, c.bits), false, &entry);
        EXPECT_EQ(entry.state, c.state) << int(c.bits);
    }
}

TEST(HostInfoRecord, BothLayoutsAtTheCallersOffsets) {
    for (const bool longLayout : {false, true}) {
        SCOPED_TRACE(longLayout ? "long" : "short");
        HostInfoEntry entry{};
        decodeHostInfoRecord(hostInfoRecord(longLayout ? 640 : 512, 1), longLayout, &entry);
        EXPECT_EQ(textAt(&entry, 0), "host-one");
        EXPECT_EQ(le32(&entry, 132), 0x01020304u);
        EXPECT_EQ(textAt(&entry, 136), "second");
        EXPECT_EQ(textAt(&entry, 268), "third");
        for (int i = 0; i < 4; ++i) EXPECT_EQ(le16(&entry, 400 + 2 * i), 10 + i);
        // 2001:db8::15 as eight groups, only in the long layout.
        const uint32_t groups[10] = {0x2001, 0x0db8, 0, 0, 0, 0, 0, 0x15, 0, 0};
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(le32(&entry, 408 + 4 * i), longLayout ? groups[i] : 0u) << i;
        EXPECT_EQ(le32(&entry, 448), 0xA0B0C0D0u);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(le32(&entry, 452 + 4 * i), 0x10000000u + i);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&entry)[492], 1);
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&entry)[493 + i], longLayout ? 0x40 + i : 0);
    }
}

TEST(HostInfoRecord, FullTextFieldsAndACutRecordStayWithinTheirBytes) {
    Bytes record = hostInfoRecord(512, 0);
    std::memset(record.data(), 'x', 132);  // text1 without a terminator
    HostInfoEntry entry{};
    decodeHostInfoRecord(record, false, &entry);
    EXPECT_EQ(textAt(&entry, 0), std::string(131, 'x'));
    EXPECT_EQ(le32(&entry, 132), 0x01020304u);

    // A record cut inside text2: what lies beyond reads as zero.
    HostInfoEntry cut{};
    decodeHostInfoRecord({record.data(), 140}, true, &cut);
    EXPECT_EQ(textAt(&cut, 136), "seco");
    EXPECT_EQ(textAt(&cut, 268), "");
    EXPECT_EQ(le32(&cut, 448), 0u);
    EXPECT_EQ(le32(&cut, 408 + 4 * 5), 0u);
}

// A record the span holds whole is read with whole loads and copies, a shorter
// one byte by byte; both must give the same entry for the same bytes, and the
// whole one must write every byte of the entry, whatever it held before. Random
// records, with texts of every length (none terminated too), mapped and plain
// IPv6 addresses and every state bit, are decoded whole into an entry full of
// 0xA5 and compared with the byte-by-byte reading of the same bytes: cut where
// the fields end, and cut anywhere with what lies beyond zeroed.
TEST(HostInfoRecord, AWholeRecordDecodesAsItsBytesReadOneByOne) {
    std::mt19937 random(1717);
    for (int round = 0; round < 400; ++round) {
        const bool longLayout = round % 2 == 1;
        const size_t size = longLayout ? 640 : 512;
        // Past the last field both layouts read nothing more.
        const size_t fieldsEnd = longLayout ? 516 : 468;
        Bytes record(size);
        for (auto& byte : record) byte = static_cast<uint8_t>(random());
        for (const size_t text : {0, 136, 268}) {
            const size_t length = random() % 134;  // 132 and 133: no terminator
            for (size_t i = 0; i < 132; ++i) {
                uint8_t& byte = record[text + i];
                if (byte == 0 && i < length) byte = 'a';
                if (i == length) byte = 0;
            }
        }
        if (random() % 3 == 0) {
            std::memset(record.data() + 400, 0, 10);
            record[410] = record[411] = 0xFF;
        }
        SCOPED_TRACE(::testing::Message() << "round " << round);

        HostInfoEntry whole;
        std::memset(&whole, 0xA5, sizeof whole);
        decodeHostInfoRecord(record, longLayout, &whole);
        HostInfoEntry byBytes{};
        decodeHostInfoRecord({record.data(), fieldsEnd}, longLayout, &byBytes);
        ASSERT_EQ(std::memcmp(&whole, &byBytes, sizeof whole), 0);

        const size_t cut = random() % size;
        Bytes padded = record;
        std::fill(padded.begin() + static_cast<std::ptrdiff_t>(cut), padded.end(), uint8_t{0});
        std::memset(&whole, 0x5A, sizeof whole);
        decodeHostInfoRecord(padded, longLayout, &whole);
        HostInfoEntry cutShort{};
        decodeHostInfoRecord({record.data(), cut}, longLayout, &cutShort);
        ASSERT_EQ(std::memcmp(&whole, &cutShort, sizeof whole), 0) << "cut at " << cut;
    }
}

TEST(SignOnAnswer, LegacyMovesToTheRecordExtendedIsCopied) {
    Bytes legacy(256, 0);
    std::memset(legacy.data(), 'u', 21);       // the whole name field, no terminator
    std::memset(legacy.data() + 21, 'e', 65);  // the whole extraName field
    legacy[86] = 0x5A;
    Bytes extended(256, 0);
    std::memset(extended.data(), 'U', 33);
    std::memset(extended.data() + 65, 'E', 65);
    extended[130] = 0xA5;
    const struct {
        const char* what;
        const Bytes& answer;
        size_t length;  // how much of the answer arrived
        bool answerExtended;
        int32_t level;
        std::string name, extra;
        uint8_t attribute, layout;
    } cases[] = {
        {"legacy", legacy, 256, false, 120, std::string(21, 'u'), std::string(64, 'e'), 0x5A, 0},
        {"extended", extended, 256, true, 206, std::string(32, 'U'), std::string(64, 'E'), 0xA5,
         1},
        {"extended at 130", extended, 256, true, 130, std::string(32, 'U'), std::string(64, 'E'),
         0xA5, 1},
        {"negative level", extended, 256, true, -1, std::string(32, 'U'), std::string(64, 'E'),
         0xA5, 1},
        {"cut answer", legacy, 30, false, 129, std::string(21, 'u'), std::string(9, 'e'), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignOnResult result;
        std::memset(&result, 0xEE, sizeof result);
        signon::decodeSignOnAnswer({c.answer.data(), c.length}, c.answerExtended, c.level,
                                   &result);
        EXPECT_EQ(textAt(&result, 0), c.name);
        EXPECT_EQ(textAt(&result, 65), c.extra);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&result);
        EXPECT_EQ(bytes[130], c.attribute);
        EXPECT_EQ(bytes[131], c.layout);
        for (int i = 33; i < 65; ++i) EXPECT_EQ(bytes[i], 0xEE) << "reserved byte " << i;
    }
}

}  // namespace
}  // namespace tvbase
