// The two ways the POSIX backend makes a case-insensitive sort key: a loop over
// the bytes, which runs anywhere, and on x86-64 a vector form for processors
// with the AVX-512 byte permutes and compresses. noCaseSortKey picks one once;
// the tests compare both directly.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

#ifdef TVBASE_CPU_X86_64
#define TVBASE_SORT_KEY_VECTOR 1
#endif

namespace tvbase::platform::sort_key {

// Same contract as noCaseSortKey.
int byByte(const char* text, int length, uint8_t* key, int capacity);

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
