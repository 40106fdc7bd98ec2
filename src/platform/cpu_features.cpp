#include "platform/cpu_features.h"

#ifdef TVBASE_CPU_X86_64
#include <cpuid.h>

namespace tvbase::platform::cpu {

namespace {

// The compiler's own table answers for the features and for the system's saving
// of the registers; vendor and family are read from cpuid, since the table
// names only the families it knew of.
bool decideBitExtract() {
    if (!hasBitExtract()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
    const bool intel = b == 0x756e6547 && d == 0x49656e69 && c == 0x6c65746e;  // GenuineIntel
    const bool amd = b == 0x68747541 && d == 0x69746e65 && c == 0x444d4163;    // AuthenticAMD
    __cpuid(1, a, b, c, d);
    const unsigned family = ((a >> 8) & 0xF) == 0xF ? 0xF + ((a >> 20) & 0xFF) : (a >> 8) & 0xF;
    return intel || (amd && family >= 0x19);
}

bool decideBytePermutes() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

}  // namespace

bool hasBitExtract() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
}

bool bitExtractIsQuick() {
    static const bool quick = decideBitExtract();
    return quick;
}

bool bytePermutesAndCompresses() {
    static const bool supported = decideBytePermutes();
    return supported;
}

}  // namespace tvbase::platform::cpu
#endif
