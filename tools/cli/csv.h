// CSV as RFC 4180 writes it, for the lists a spreadsheet or a script reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvbase::cli {

// One record: the fields separated by commas and ended by CR LF. A field that
// holds a comma, a double quote, CR or LF is put in double quotes, its quotes
// doubled; every other field is written as it stands.
std::string csvRecord(const std::vector<std::string>& fields);

// bytes as UTF-8: well-formed sequences unchanged, and U+FFFD in place of each
// stretch that is not (the longest start of a sequence that could still have
// been well-formed, or one byte), so that a reader that decodes the file as
// UTF-8 never stops at a name.
std::string utf8OrReplaced(std::string_view bytes);

}  // namespace tvbase::cli
