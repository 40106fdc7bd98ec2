// The order of a host definition list of two or more names: the comb sort under
// the case-insensitive compare (an empty name never out of order with anything),
// then the first name equal to "DEFAULT" to the front, then every name bounded
// to 24 characters.
#pragma once

#include <cstddef>

#include "queries/record_block.h"

namespace tvbase {

// Puts the gathered 128-byte name slots of names into that order in place. false
// (the names as gathered) when memory for the sort cannot be had. *workBytes,
// when given, receives the most memory the sort held beside the names.
bool orderHostDefinitions(RecordBlock& names, size_t* workBytes = nullptr);

// The same order by the comb sort itself, comparing the names with
// compareNoCase pass after pass. The library falls back on it when a name has no
// sort key; tests compare the fast order with it.
bool orderHostDefinitionsPlainly(RecordBlock& names);

}  // namespace tvbase
