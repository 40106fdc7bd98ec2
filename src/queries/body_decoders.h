// The bodies of the query answers, decoded without I/O: each function turns the
// bytes of one body (or one list record) into the caller's record. A byte beyond
// the span reads 0, as in the zero-filled exchange buffer, so the exports pass
// the body as long as its head announced and the decoders can be tested and
// fuzzed on raw bytes.
#pragma once

#include <cstdint>
#include <span>

#include "tvbase.h"

namespace tvbase {

// CMD_ENVIRONMENT's body (numbers big-endian):
//   0  firstByte   1
//   1  number      2   20 or more: values are present
//   3  flagBits    1   bits 0 and 1 count
//   4  values     40   ten 32-bit values
//   44 lastByte    1
//   45 lastNumber  2
// The record is zero-filled first.
void decodeEnvironment(std::span<const uint8_t> body, EnvironmentRecord* record);

// CMD_WEB_SERVER_INFO's body: 0 infoByte (1), 1 infoNumber (4, big-endian). Only
// the two fields are written.
void decodeWebServerInfo(std::span<const uint8_t> body, WebServerInfo* info);

// The host definition records (a NUL-terminated name in 128 bytes) are taken by
// HostDefinitionGather (queries/name_order.h), which keys each name as it comes.

// One host information record (numbers big-endian); the short layout (levels
// below 150) is 512 bytes, the long layout (150 and up) 640:
//   0   text1        132  NUL-terminated
//   132 value1         4
//   136 text2        132
//   268 text3        132
//   400 ipv6Address   16  network order             long layout only
//   416 ipv4Address    4  first octet first
//   420 value2         4
//   424 stateBits      1  bits 1, 2 and 4 count
//   428 values        40  ten 32-bit values
//   468 block1..3  3x16  passed through              long layout only
// The rest of each record is not read. A record the span holds whole writes every
// byte of the entry; a shorter one writes only what it holds into an entry that
// arrives zero-filled, and the two give the same entry for the same bytes.
inline constexpr int kShortHostInfoRecord = 512;
inline constexpr int kLongHostInfoRecord = 640;
void decodeHostInfoRecord(std::span<const uint8_t> record, bool longLayout, HostInfoEntry* entry);

}  // namespace tvbase
