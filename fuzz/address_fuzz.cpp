// The address helpers over arbitrary text and arbitrary records: never a crash,
// and text that converts to a record converts back to text that gives the same
// record.
#include <cstring>
#include <string>

#include "tvbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= sizeof(AddressArray)) {
        AddressArray record;
        std::memcpy(&record, data, sizeof record);
        char text[TVBASE_ADDRESS_TEXT_SIZE + 8];
        std::memset(text, 0x5A, sizeof text);
        tvbase_convertToStringIPAddress(&record, text);
        if (static_cast<uint8_t>(text[TVBASE_ADDRESS_TEXT_SIZE]) != 0x5A) __builtin_trap();
    }
    const std::string input(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    const int32_t kind = tvbase_isValidAddress(input.c_str());
    AddressArray record;
    const int32_t converted = tvbase_convertStringAddressToArray(input.c_str(), &record);
    if ((kind != 0) != (converted != 0)) __builtin_trap();
    if (converted) {
        char text[TVBASE_ADDRESS_TEXT_SIZE];
        if (!tvbase_convertToStringIPAddress(&record, text)) return 0;
        AddressArray again;
        if (!tvbase_convertStringAddressToArray(text, &again)) __builtin_trap();
        // The all-zero IPv4 record is written as "::"; every other one round-trips.
        const AddressArray zero{};
        if (std::memcmp(&record, &zero, sizeof record) != 0 && std::memcmp(&record, &again, sizeof record) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
