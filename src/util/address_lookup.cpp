/*
 * Picks at most one address from a resolver's list and says which text a lookup should write for
 * it. The choice comes first and returns pointers into the list, so the list must outlive their
 * use. The text selection then needs only the type and whether an IPv4 address was taken; neither
 * step keeps state.
 */
#include "util/address_lookup.h"

#include "connection/address_select.h"

namespace tvbase {

namespace {
bool isLocalLoopbackIPv4(const platform::ResolvedAddress& item) {
    return item.address[0] == 127 && item.address[1] == 0 && item.address[2] == 0 &&
           item.address[3] == 1;
}
}  // namespace

LookupChoice chooseLookupAddresses(const platform::ResolvedList& list, bool targetIsLocal,
                                   int32_t type) {
    LookupChoice choice;
    if (type != lookup::kIPv6Only) {
        for (int i = 0; i < list.count; ++i) {
            const platform::ResolvedAddress& item = list.items[i];
            if (item.family == platform::kAfInet) {
                if (targetIsLocal && isLocalLoopbackIPv4(item)) continue;
                choice.ipv4 = &item;
                break;
            }
            // Type 1 lets the resolver's order decide: an IPv6 result listed first wins.
            if (item.family == platform::kAfInet6 && type == lookup::kFirstListed) break;
        }
    }
    if (choice.ipv4 == nullptr) {
        // Unlike connecting, the loopback address counts for the local machine too.
        choice.ipv6 = findGlobalAddress(list);
        if (choice.ipv6 == nullptr) choice.ipv6 = findSiteAddress(list);
        if (choice.ipv6 == nullptr) choice.ipv6 = findLoopbackAddress(list);
    }
    return choice;
}

LookupText selectLookupText(int32_t type, bool haveIPv4) {
    switch (type) {
        case lookup::kPreferIPv4:
        case lookup::kFirstListed:
            // Type 1 needs no rule of its own here, since the scan has already applied the list
            // order.
            return haveIPv4 ? LookupText::ipv4 : LookupText::ipv6;
        case lookup::kIPv4Only:
            return haveIPv4 ? LookupText::ipv4 : LookupText::empty;
        case lookup::kIPv6Only:
            return LookupText::ipv6;
        default:
            return LookupText::empty;
    }
}

}  // namespace tvbase
