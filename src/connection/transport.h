// Whole messages over a blocking stream socket.
#pragma once

#include "connection/context.h"

namespace tvbase {

// Sends every byte; 1, or 0 with failedCall and resultCode set.
int sendAll(ConnectionContext& context, const void* data, int length);
// Receives exactly length bytes; 1, or 0 with failedCall and resultCode set.
int receiveAll(ConnectionContext& context, void* buffer, int length);

}  // namespace tvbase
