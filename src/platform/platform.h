// The platform seam: the only door from the core to the operating system.
//
// Each call is named after the Win32 call it stands for and behaves like it. The
// Win32 backend forwards to the real call; the POSIX backend imitates it, and the
// same table of cases runs on both builds so the imitation can be checked against
// Windows (under Wine). Error numbers that cross the seam are always Winsock
// numbers (10061 for a refused connection, 11001 for an unknown host, ...).
//
// One header per concern, each matching a file of the same name in both
// backends; the core includes this one and takes them all.
#pragma once

#include "platform/address_text.h"
#include "platform/codepage.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sockets.h"
#include "platform/text.h"
