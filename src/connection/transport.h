// Whole messages over a blocking stream socket.
#pragma once

#include "connection/context.h"

namespace tvbase {

// Sends every byte; false with failedCall and resultCode set.
bool sendAll(ConnectionContext& context, const void* data, int length);
// Receives exactly length bytes; false with failedCall and resultCode set.
bool receiveAll(ConnectionContext& context, void* buffer, int length);

}  // namespace tvbase
