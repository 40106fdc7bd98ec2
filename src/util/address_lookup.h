// Which resolved addresses tvbase_getIPAddress turns into text. A pure function
// over resolver results, so that the rules can be tested on made-up lists.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Type selectors of tvbase_getIPAddress.
namespace tvbase::lookup {
inline constexpr int32_t kPreferIPv4 = 0;
inline constexpr int32_t kFirstListed = 1;
inline constexpr int32_t kIPv4Only = 4;
inline constexpr int32_t kIPv6Only = 6;
}  // namespace tvbase::lookup

namespace tvbase {

struct LookupChoice {
    const platform::ResolvedAddress* ipv4 = nullptr;  // the IPv4 result taken
    const platform::ResolvedAddress* ipv6 = nullptr;  // the IPv6 candidate, when no IPv4 was taken
};

// The IPv4 scan and then, when it took nothing, the IPv6 candidate (global, else
// site, else loopback). The local machine's 127.0.0.1 is never taken.
LookupChoice chooseLookupAddresses(const platform::ResolvedList& list, bool targetIsLocal,
                                   int32_t type);

enum class LookupText { ipv4, ipv6, empty };
// The text the type selector writes, given whether an IPv4 text was taken.
LookupText selectLookupText(int32_t type, bool haveIPv4);

}  // namespace tvbase
