// The worker's answers that grow with the job server's lists, written as text
// in one pass: a group's host information and the host definition names.
#pragma once

#include <string>
#include <vector>

#include "tvbase.h"

namespace tvbase::web {

// {"count": N, "group": "...", "hosts": [{"ipv4", "ipv6", "name", "state",
// "text2", "text3", "value1", "value2", "values"}, ...]}
std::string hostListDocument(const std::string& group, const std::vector<HostInfoEntry>& entries);

// {"count": N, "names": ["...", ...]}
std::string definitionListDocument(const std::vector<std::string>& names);

}  // namespace tvbase::web
