// The console worker's list answers, written as text, against the same lists
// dumped from a tree: any group, any record bytes (texts without their NUL
// among them), any definition names must give the same bytes both ways.
//
// Input: byte 0 the group's length, then the group, then the records' raw
// bytes (the last one zero-filled); the same rest, split at each newline, is
// the host definition names.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tree_documents.h"
#include "worker_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t groupSize = std::min<size_t>(data[0], size - 1);
    const std::string group(reinterpret_cast<const char*>(data) + 1, groupSize);
    const uint8_t* rest = data + 1 + groupSize;
    const size_t restSize = size - 1 - groupSize;

    std::vector<HostInfoEntry> entries((restSize + sizeof(HostInfoEntry) - 1) / sizeof(HostInfoEntry));
    if (!entries.empty()) std::memcpy(entries.data(), rest, restSize);
    if (tvbase::web::hostListDocument(group, entries) !=
        tvbase::web::oracle::treeHostList(group, entries))
        __builtin_trap();

    std::vector<std::string> names;
    const char* text = reinterpret_cast<const char*>(rest);
    size_t start = 0;
    for (size_t i = 0; i <= restSize; ++i) {
        if (i == restSize || text[i] == '\n') {
            names.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    if (tvbase::web::definitionListDocument(names) !=
        tvbase::web::oracle::treeDefinitionList(names))
        __builtin_trap();
    return 0;
}
