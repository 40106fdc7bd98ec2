// Which resolved address to connect to: IPv4 first, then IPv6 by class (global,
// site, loopback). Pure functions over resolver results, so they can be tested
// on made-up lists.
#pragma once

#include "platform/platform.h"
#include "tvbase.h"

namespace tvbase {

bool isIPv6Global(const uint8_t address[16]);
bool isIPv6Site(const uint8_t address[16]);
bool isIPv6Loopback(const uint8_t address[16]);
bool isIPv4Mapped(const uint8_t address[16]);

// The first IPv6 result of the class, in resolver order, or null.
const platform::ResolvedAddress* findGlobalAddress(const platform::ResolvedList& list);
const platform::ResolvedAddress* findSiteAddress(const platform::ResolvedList& list);
const platform::ResolvedAddress* findLoopbackAddress(const platform::ResolvedList& list);

// Writes an IPv6 address in AddressArray form: mapped when IPv4-mapped, else the
// eight groups (host order).
void storeIPv6Address(const uint8_t address[16], AddressArray* out);
void storeIPv4Address(const uint8_t address[4], AddressArray* out);

}  // namespace tvbase
