// Result codes in words, for people reading the command's output.
#pragma once

#include <cstdint>
#include <string>

namespace tvbase::cli {

std::string describeResultCode(int32_t code);

// A resolver answer that means the name has no address (as opposed to a resolver
// that could not be asked).
bool resolverFoundNothing(int32_t code);

// A code that carries the server's refusal (a status it answered with), as
// opposed to a failure of the connection or a check of the library's own.
bool isServerRefusal(int32_t code);

}  // namespace tvbase::cli
