// The half of the resolver list that needs no socket header, shared by both
// backends: the list is allocated by detail::translateResults
// (socket_address.h) and released here.
#include "platform/sockets.h"

namespace tvbase::platform {

void freeAddrInfo(ResolvedList* list) {
    if (list == nullptr) return;
    delete[] list->items;
    list->items = nullptr;
    list->count = 0;
}

}  // namespace tvbase::platform
