// Which processor features the core may use, decided here and nowhere else.
//
// The library is built for the plain instruction set of its target (any x86-64,
// any i686 on Windows); a function that uses more is compiled for those features
// alone, with TVBASE_TARGET, and called only where the question below for its
// features answers yes. Each answer is worked out once and then cached.
//
//   TVBASE_CPU_X86_64  x86-64 with GCC or Clang: the intrinsics headers, the
//                      target attribute and the questions below are there
//   __SSE2__           (the compiler's own) SSE2 may be used anywhere, as every
//                      x86-64 has it
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define TVBASE_CPU_X86_64 1
#define TVBASE_TARGET(features) __attribute__((target(features)))
#endif

namespace tvbase::platform::cpu {

#ifdef TVBASE_CPU_X86_64
// The feature list of the functions that use pext.
#define TVBASE_BIT_EXTRACT_FEATURES "bmi2"
// pext at all (BMI2).
bool hasBitExtract();
// pext, and that it runs quickly: on Intel cores, and on AMD ones from family
// 19h, since the AMD cores before run it in microcode at up to hundreds of
// cycles. Where this says no, the plain loop serves.
bool bitExtractIsQuick();

// The feature list of bytePermutesAndCompresses' functions.
#define TVBASE_BYTE_VECTOR_FEATURES "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
// AVX-512 with the byte permutes and compresses (VBMI, VBMI2), with BMI, BMI2
// and POPCNT; this also says that the system saves the mask and vector
// registers.
bool bytePermutesAndCompresses();
#endif

}  // namespace tvbase::platform::cpu
