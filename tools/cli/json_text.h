// The client's JSON documents as text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tvbase::cli {

// doc indented by two. A text that is not UTF-8 (a server's names in another
// code page, an argument) is written with U+FFFD where it is not, as the
// console does, rather than ending the program.
inline std::string jsonText(const nlohmann::ordered_json& doc) {
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tvbase::cli
