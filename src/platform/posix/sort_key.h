// The ways the POSIX backend makes a case-insensitive sort key: for code page
// 1252 (and every code page but 932) a loop over the bytes, which runs
// anywhere, and on x86-64 a vector form for processors with the AVX-512 byte
// permutes and compresses; for code page 932 the Japanese order. noCaseSortKey
// picks one once; the tests and benchmarks call each directly.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

#ifdef TVBASE_CPU_X86_64
#define TVBASE_SORT_KEY_VECTOR 1
#endif

namespace tvbase::platform::sort_key {

// Same contract as noCaseSortKey.
int byByte(const char* text, int length, uint8_t* key, int capacity);
// Same contract, in code page 932's order (cp932_order.h).
int codePage932(const char* text, int length, uint8_t* key, int capacity);

// The ANSI code page the compare and the sort keys follow: the one the process
// has at their first use (a Windows process's is fixed for its life, and the
// list path asks for a key a name), 932 or any other, which orders as 1252.
int codePage();

#ifdef TVBASE_SORT_KEY_VECTOR
// Whether this processor (and the system, which must save the vector state)
// runs byVector: platform/cpu_features.h decides.
bool vectorSupported();
// Only where vectorSupported() holds. The same keys and results as byByte for
// every input; it reads no byte of text beyond length and writes no byte of key
// beyond capacity.
int byVector(const char* text, int length, uint8_t* key, int capacity);
#endif

}  // namespace tvbase::platform::sort_key
