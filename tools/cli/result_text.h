// Result codes in words, for people reading the command's output.
#pragma once

#include <cstdint>
#include <string>

namespace tvbase::cli {

std::string describeResultCode(int32_t code);

}  // namespace tvbase::cli
