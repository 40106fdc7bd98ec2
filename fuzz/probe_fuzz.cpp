// The level probe against whatever a server may send.
#include <cstdint>

#include "fuzz_stream.h"
#include "tvbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvbase::fuzz::FuzzStream stream(data, size);
    int16_t level = static_cast<int16_t>(stream.take16());
    int32_t code = 0;
    const int16_t before = level;
    const int32_t result = tvbase_GetServerInfoWithoutAttest(3, &level, &code);
    // Success leaves the code alone; failure leaves the level alone and says why.
    if (result == 1 && code != 0) __builtin_trap();
    if (result == 0 && (code == 0 || level != before)) __builtin_trap();
    return 0;
}
