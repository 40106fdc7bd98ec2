// What both socket backends share of the observer that platform.h declares:
// each backend's send and recv report what they moved through here.
#pragma once

#include "platform/sockets.h"

namespace tvbase::platform {

// Tells the installed observer, if any, what a send (sending) or a recv moved;
// a count of zero or below is not reported. The call's last error is kept.
void observeSocketCall(bool sending, SocketHandle socket, const void* data, int count);

}  // namespace tvbase::platform
